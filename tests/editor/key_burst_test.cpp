// Keys that come faster than the BIOS buffer's 15 places take them: a paste,
// a fast typist over a slow link. The host hands them all over in one frame;
// none may be lost, the order must hold, a flush still discards what was typed
// ahead, and a runaway paste cannot pile up without end.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "host/core/bios_keys.h"
#include "host/core/headless.h"
#include "input/editor.h"
#include "platform/machine.h"
#include "runtime/runtime.h"
#include "screen/video.h"

namespace kolt {

namespace {

constexpr uint8_t kColumn = 2, kRow = 5;

// Printable text of n characters that never repeats a short period, so a
// dropped or swapped key shows.
std::string Burst(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(0x21 + (i * 7 + i / 94) % 94));
  return s;
}

struct Rig {
  Machine m;
  HeadlessHost host;
  Rig() {
    host.SetTail_us(2000000);
    m.SetHost(&host);
    ConsoleOf(m).Init();
  }
  // Every key of `text` due at the same moment: they reach the machine in
  // the same frame.
  void TypeAt(uint64_t at_us, const std::string& text) {
    for (const char c : text) host.AddKey(at_us, BiosKeyForChar(static_cast<uint8_t>(c)));
  }
  void EnterAt(uint64_t at_us) { host.AddKey(at_us, *BiosKeyFor(NamedKey::kEnter)); }
  std::string Edit(uint8_t width) {
    std::string text;
    EditField(m, EditorState{}, text, "", ExtendedText, width, kColumn, kRow, '.', false, false);
    return text;
  }
};

TEST(KeyBurstTest, AFrameFullOfKeysReachesAWideFieldInOrder) {
  struct Case {
    const char* what;
    std::string keys;
    uint8_t width;
    std::string text;
  } cases[] = {
      {"300 keys into a field of 255", Burst(300), 255, Burst(255)},
      {"300 keys into a field of 52", Burst(300), 52, Burst(52)},
      {"the whole of a short paste", "Hitchhikers Guild, Heart of Gold, Magrathea", 52,
       "Hitchhikers Guild, Heart of Gold, Magrathea"},
      {"exactly the buffer's 15 and one more", Burst(16), 30, Burst(16)},
  };
  for (const Case& c : cases) {
    Rig r;
    // The field is open well before the keys come; Enter follows the burst
    // within the same frame, so the field has to take them all first.
    r.TypeAt(200000, c.keys);
    r.EnterAt(200000);
    EXPECT_EQ(r.Edit(c.width), c.text) << c.what;
    // What the field refused went with the flush at its end.
    EXPECT_EQ(r.m.keyboard().Count(), 0) << c.what;
    EXPECT_EQ(r.m.PendingKeys(), 0u) << c.what;
  }
}

TEST(KeyBurstTest, AFlushDiscardsEveryKeyThatHadArrivedWaitingOnesIncluded) {
  struct Case {
    const char* what;
    size_t typedAhead;
  } cases[] = {{"less than the buffer holds", 10}, {"more than it holds", 40}, {"a long paste", 3000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // At a field's start: keys typed before it are gone, later ones count.
    Rig r;
    r.TypeAt(0, Burst(c.typedAhead));
    r.m.Idle();  // the frame that delivers them
    ASSERT_EQ(r.m.keyboard().Count(), std::min<int>(static_cast<int>(c.typedAhead), Keyboard::kCapacity));
    r.TypeAt(500000, "xy");
    r.EnterAt(600000);
    EXPECT_EQ(r.Edit(52), "xy");

    // The same for each flush on its own, right after the keys arrived.
    const std::function<void(Machine&)> flushes[] = {FlushKeys, DrainBiosKeys};
    for (const auto& flush : flushes) {
      Rig f;
      f.TypeAt(0, Burst(c.typedAhead));
      f.m.Idle();
      flush(f.m);
      EXPECT_EQ(f.m.keyboard().Count(), 0);
      EXPECT_EQ(f.m.PendingKeys(), 0u);
      EXPECT_FALSE(f.m.bios().KeyStatus().has_value());
    }
  }
}

TEST(KeyBurstTest, ARunawayPasteIsBoundedAndKeepsItsBeginning) {
  Machine m;
  const size_t kept = Keyboard::kCapacity + Machine::kMaxPendingKeys;
  const std::string text = Burst(kept + 500);
  size_t accepted = 0;
  for (const char c : text) accepted += m.PressKey(BiosKeyForChar(static_cast<uint8_t>(c))) ? 1 : 0;
  EXPECT_EQ(accepted, kept);
  EXPECT_EQ(m.PendingKeys(), Machine::kMaxPendingKeys);
  // The refused keys got the BIOS's full-buffer beep.
  EXPECT_TRUE(m.sound().SpeakerOn());
  std::string read;
  while (m.bios().KeyStatus()) read.push_back(static_cast<char>(m.bios().ReadKey()->ascii));
  EXPECT_EQ(read, text.substr(0, kept));
  // Drained, the queue takes keys again and in order.
  EXPECT_TRUE(m.PressKey(BiosKeyForChar('a')));
  EXPECT_EQ(m.bios().ReadKey()->ascii, 'a');
}

TEST(KeyBurstTest, KeysTypedWhileOthersWaitKeepTheirPlace) {
  // A key typed during a later frame goes behind the ones still waiting,
  // never into a gap the program just made in the buffer.
  Machine m;
  for (const char c : Burst(20)) m.PressKey(BiosKeyForChar(static_cast<uint8_t>(c)));
  std::string read;
  for (int i = 0; i < 3; ++i) read.push_back(static_cast<char>(m.bios().ReadKey()->ascii));
  m.PressKey(BiosKeyForChar('~'));
  while (m.bios().KeyStatus()) read.push_back(static_cast<char>(m.bios().ReadKey()->ascii));
  EXPECT_EQ(read, Burst(20) + "~");
}

}  // namespace

}  // namespace kolt
