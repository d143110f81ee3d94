// A fresh PC on the virtual clock with one running program on it, set up as
// the main cycle finds it after the intro: console ready, scroller set up,
// text mode 3, cursor hidden, the menu tune playing. The screens are called
// directly; keys come from the BIOS buffer (Press) or arrive at model times
// (Script). Shared by the menu, form and upload tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "app/screens.h"
#include "host/core/bios_keys.h"
#include "host/core/headless.h"
#include "music/music.h"
#include "platform/machine.h"
#include "runtime/runtime.h"
#include "screen/resources.h"
#include "screen/scroller.h"
#include "screen/video.h"
#include "support/temp_dir.h"

namespace kolt::apptest {

namespace fs = std::filesystem;

// Holds the directory of a rig that owns one; a base class, so that it exists
// before the AppRig base is built on it.
struct WithTempDir {
  TempDir dir;
};

// Entry names of a directory, sorted.
inline std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

inline std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteBytes(const fs::path& file, std::string_view bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

inline KeyPair Named(NamedKey k, KeyMod mods = KeyMod::kNone) { return BiosKeyFor(k, mods).value(); }
inline KeyPair Typed(uint8_t c) { return BiosKeyForChar(c); }
// An extended key: ASCII 0 and its scan code.
inline KeyPair Extended(uint8_t scan) { return KeyPair{scan, 0}; }

inline const char* TuneName(const uint8_t* tune) {
  if (tune == nullptr) return "silence";
  if (tune == MenuTune.data) return "Menu";
  if (tune == AlternateTune.data) return "Alternate";
  if (tune == IntroTune.data) return "Intro";
  return "other";
}

// The headless host with a hook that looks at the PC after each frame's keys
// were delivered, before the program runs on.
class WatchedHost : public HeadlessHost {
 public:
  std::function<void(Machine&, uint64_t)> watch;
  void OnFrame(Machine& m, uint64_t frame) override {
    HeadlessHost::OnFrame(m, frame);
    if (watch) watch(m, frame);
  }
};

class AppRig {
 public:
  static constexpr uint64_t kMs = 1000;

  explicit AppRig(const fs::path& dir, std::vector<std::string> args = {})
      : machine_(MakeMachine(dir, std::move(args))),
        program_(std::make_unique<Program>(*machine_)),
        m(*machine_),
        p(*program_) {
    m.SetHost(&host);
    ConsoleOf(m).Init();
    InitMusic(m);
    InitScroller(p.screen);
    RuntimeOf(m).random.Randomize();
    ConsoleOf(m).SetTextMode(3);
    HideCursor(m);
    PlayTune(m, MenuTune);
  }

  WatchedHost host;

 private:
  static std::unique_ptr<Machine> MakeMachine(const fs::path& dir, std::vector<std::string> args) {
    Machine::Options o;
    o.args = std::move(args);
    o.directory = dir.string();
    return std::make_unique<Machine>(std::move(o));
  }
  std::unique_ptr<Machine> machine_;
  std::unique_ptr<Program> program_;

 public:
  Machine& m;
  Program& p;

  // Keys straight into the BIOS buffer, as if typed before the call.
  void Press(std::initializer_list<KeyPair> keys) {
    for (const KeyPair& k : keys) EXPECT_TRUE(m.keyboard().Push(k));
  }
  // Keys of a headless script, its times counted from model time `from_us`
  // (now by default). Returns the model time of each key.
  std::vector<uint64_t> Script(std::string_view script, std::optional<uint64_t> from_us = {}) {
    std::vector<HeadlessHost::ScriptedKey> keys;
    EXPECT_EQ(HeadlessHost::ParseScript(script, keys), "") << script;
    const uint64_t base = from_us.value_or(m.Now_us());
    std::vector<uint64_t> times;
    for (const auto& k : keys) {
      if (k.isBreak) {
        host.AddBreak(base + k.at_us);
      } else {
        host.AddKey(base + k.at_us, k.key);
      }
      times.push_back(base + k.at_us);
    }
    return times;
  }
  // Runs a screen; the ProgramEnd it ends the program with, if any.
  template <typename F>
  std::optional<ProgramEnd> Run(F&& screen) {
    try {
      screen();
    } catch (const ProgramEnd& e) {
      return e;
    }
    return std::nullopt;
  }

  // Console positions are 1-based.
  uint8_t CharAt(int column, int row) const { return Cell(column, row)[0]; }
  uint8_t AttrAt(int column, int row) const { return Cell(column, row)[1]; }
  // Characters of a row, character 0 shown as a blank, trailing blanks dropped.
  std::string Row(int row) const { return RowOf(m.ColourBuffer(), row); }
  static std::string RowOf(const uint8_t* cells, int row) {
    std::string s;
    for (int c = 0; c < 80; ++c) {
      const uint8_t ch = cells[((row - 1) * 80 + c) * 2];
      s += ch == 0 ? ' ' : static_cast<char>(ch);
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  std::vector<uint8_t> Page() const { return {m.ColourBuffer(), m.ColourBuffer() + 4000}; }

 private:
  const uint8_t* Cell(int column, int row) const {
    return m.ColourBuffer() + ((row - 1) * 80 + column - 1) * 2;
  }
};

}  // namespace kolt::apptest
