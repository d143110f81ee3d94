// Where the page may turn a tap into a key: the waits for any key (the
// title, the exit screen), never a read of a particular key (menu, form).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/kolt_apply.h"
#include "host/core/headless.h"
#include "platform/machine.h"
#include "support/temp_dir.h"

namespace kolt {
namespace {

class AnyKeyProbe : public HeadlessHost {
 public:
  explicit AnyKeyProbe(std::vector<uint64_t> at_ms) : at_ms_(std::move(at_ms)) {}
  void OnFrame(Machine& m, uint64_t frame) override {
    HeadlessHost::OnFrame(m, frame);
    while (next_ < at_ms_.size() && m.Now_us() >= at_ms_[next_] * 1000) {
      seen.push_back(m.bios().WaitingForAnyKey(50000));
      ++next_;
    }
  }
  std::vector<bool> seen;

 private:
  std::vector<uint64_t> at_ms_;
  size_t next_ = 0;
};

std::vector<bool> Probe(const char* script, std::vector<uint64_t> at_ms) {
  TempDir dir;
  AnyKeyProbe host(std::move(at_ms));
  std::vector<HeadlessHost::ScriptedKey> keys;
  EXPECT_EQ(HeadlessHost::ParseScript(script, keys), "");
  host.SetKeys(std::move(keys));
  Machine::Options o;
  o.directory = dir.path.string();
  Machine m(std::move(o));
  m.SetHost(&host);
  try {
    KoltApply(m);
  } catch (const ProgramEnd&) {
  }
  return host.seen;
}

TEST(AnyKey, TheTitleAndTheExitScreenWaitForAnyKeyTheMenuAndFormDoNot) {
  // The title at 2.5 s, the menu at 6 s, the exit screen from 12 s.
  EXPECT_EQ(Probe("+3000 Enter +2500 Esc +10000 Enter", {2500, 6000, 12000, 14000}),
            (std::vector<bool>{true, false, true, true}));
  // A form's field at 9 s.
  EXPECT_EQ(Probe("+3000 Enter +2500 Enter +1500 \"Neo\" +5000 Enter", {9000}), (std::vector<bool>{false}));
}

}  // namespace
}  // namespace kolt
