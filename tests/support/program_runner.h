// Runs the whole program headless on the virtual clock with a key script.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/kolt_apply.h"
#include "host/core/headless.h"
#include "platform/machine.h"
#include "support/temp_dir.h"

namespace kolt {

struct ProgramRun {
  std::unique_ptr<Machine> m;
  HeadlessHost host;
  ProgramEnd end;

  ProgramRun(const std::string& script, const std::filesystem::path& dir,
             std::vector<std::string> args = {}) {
    Machine::Options o;
    o.args = std::move(args);
    o.directory = dir.string();
    m = std::make_unique<Machine>(std::move(o));
    std::vector<HeadlessHost::ScriptedKey> keys;
    const std::string err = HeadlessHost::ParseScript(script, keys);
    EXPECT_EQ(err, "");
    host.SetKeys(std::move(keys));
    m->SetHost(&host);
    try {
      KoltApply(*m);
    } catch (const ProgramEnd& e) {
      end = e;
    }
  }
  // Row r (1-based) of the page as text: CP437 bytes, character 0 as a blank.
  std::string Row(int r) const {
    std::string s;
    for (int c = 0; c < 80; ++c) {
      const uint8_t ch = m->ColourBuffer()[((r - 1) * 80 + c) * 2];
      s += ch == 0 ? ' ' : static_cast<char>(ch);
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
};

}  // namespace kolt
