// kolt-web-reference KEYS OUT [MS...]: a headless run of the program with a
// key script, in the current directory, for the browser tests to compare the
// page with. kolt-web-reference --session BODY: the keys of a session as the
// page sends it to the board (JSON), replayed here; prints the saved file's
// name and SHA-256. Writes OUT.rgba (the final picture, 720x400 RGBA as the window
// renders it), OUT.txt (the final page as text) and OUT-MS.rgba for the
// picture shown at each model time MS; OUT-blink.rgba is the final picture
// in the cursor's other blink phase.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/kolt_apply.h"
#include "host/cgi/cgi_receiver.h"
#include "host/core/headless.h"
#include "host/core/vga_renderer.h"
#include "host/window/window_font.h"
#include "platform/machine.h"

using namespace kolt;

namespace {

bool WritePicture(const GlyphAtlas& atlas, const VgaView& view, const std::string& path) {
  std::vector<uint32_t> px(static_cast<size_t>(VgaRenderer::kWidth) * VgaRenderer::kHeight);
  VgaRenderer(atlas).Render(view, px.data(), VgaRenderer::kWidth);
  std::string bytes;
  bytes.reserve(px.size() * 4);
  for (const uint32_t p : px) {
    bytes.push_back(static_cast<char>(p >> 16));
    bytes.push_back(static_cast<char>(p >> 8));
    bytes.push_back(static_cast<char>(p));
    bytes.push_back(static_cast<char>(0xFF));
  }
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

// The headless host, keeping the picture shown at the asked model times.
class CapturingHost : public HeadlessHost {
 public:
  CapturingHost(const GlyphAtlas& atlas, std::string out, std::vector<uint64_t> at_ms)
      : atlas_(atlas), out_(std::move(out)), at_ms_(std::move(at_ms)) {}
  void OnFrame(Machine& m, uint64_t frame) override {
    HeadlessHost::OnFrame(m, frame);
    m.FillView(captured_);
    const VgaView& shown = latch_.Push(captured_);
    while (next_ < at_ms_.size() && m.Now_us() >= at_ms_[next_] * 1000) {
      ok_ = WritePicture(atlas_, shown, out_ + "-" + std::to_string(at_ms_[next_]) + ".rgba") && ok_;
      ++next_;
    }
  }
  bool ok() const { return ok_; }

 private:
  const GlyphAtlas& atlas_;
  std::string out_;
  std::vector<uint64_t> at_ms_;
  size_t next_ = 0;
  VgaView captured_{};
  DisplayLatch latch_;
  bool ok_ = true;
};

}  // namespace

// The saved file of a session, as the board's check run finds it.
class SavingHost : public HeadlessHost {
 public:
  void OnFileSaved(Machine&, const std::string& path) override { saved = path; }
  std::string saved;
};

int ReplaySession(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream body;
  body << in.rdbuf();
  WebSession s;
  // The file and hash are what this run is to find out.
  std::string text = body.str();
  if (const std::string err = ParseWebSession(text, s); !err.empty()) {
    std::cerr << path << ": " << err << "\n";
    return 2;
  }
  Machine::Options o;
  o.args = s.args;
  o.clockSeed = s.clockSeed;
  Machine machine(std::move(o));
  SavingHost host;
  host.SetKeys(s.keys);
  machine.SetHost(&host);
  try {
    KoltApply(machine);
  } catch (const ProgramEnd&) {
  }
  if (host.saved.empty()) return 1;
  std::ifstream file(host.saved, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  const size_t slash = host.saved.rfind('/');
  std::cout << host.saved.substr(slash + 1) << " " << Sha256Hex(bytes.str()) << "\n";
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--session") return ReplaySession(argv[2]);
  if (argc < 3) {
    std::cerr << "usage: kolt-web-reference KEYS OUT [MS...]\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream script;
  script << in.rdbuf();
  std::vector<HeadlessHost::ScriptedKey> keys;
  if (const std::string err = HeadlessHost::ParseScript(script.str(), keys); !err.empty()) {
    std::cerr << argv[1] << ": " << err << "\n";
    return 2;
  }
  std::vector<uint64_t> at;
  for (int i = 3; i < argc; ++i) at.push_back(std::stoull(argv[i]));
  const GlyphAtlas atlas = LoadGlyphAtlas();
  CapturingHost host(atlas, argv[2], at);
  host.SetKeys(std::move(keys));
  Machine machine;
  machine.SetHost(&host);
  ProgramEnd end;
  try {
    KoltApply(machine);
  } catch (const ProgramEnd& e) {
    end = e;
  }
  VgaView view{};
  machine.FillView(view);
  std::ofstream(std::string(argv[2]) + ".txt") << PageText(machine);
  // The same in the cursor's other blink phase: the page stops where it stops.
  bool ok = WritePicture(atlas, view, std::string(argv[2]) + ".rgba") && host.ok();
  view.frame += 8;
  ok = WritePicture(atlas, view, std::string(argv[2]) + "-blink.rgba") && ok;
  std::cout << end.code << "\n";
  return ok ? 0 : 1;
}
