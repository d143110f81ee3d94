// Thousands of random key sequences through intro, menu and forms, seeded and
// reproducible. After each run: every file is a complete application in the
// run's directory, and the program ended through the Upload screen or with a
// reported error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <regex>

#include "support/program_runner.h"

namespace kolt {

namespace {

const char* const kVocabulary[] = {
    "Enter",     "Enter",  "Enter", "Esc",    "Up",        "Down",  "Down",     "Left",  "Right",
    "Home",      "End",    "Ins",   "Del",    "Backspace", "CtrlY", "CtrlLeft", "AltF4", "CtrlF10",
    "F1",        "F2",     "F10",   "CtrlF6", "Tab",       "Space", "PgUp",     "\"y\"", "\"Y\"",
    "\"n\"",     "\"D\"",  "\"d\"", "\"H\"",  "\"P\"",     "\"a\"", "\"Z\"",    "\"7\"", "\"../x\"",
    "\"a b c\"", "\"*?\"", "\";\"", "\"<\"",  "\"c\"",
};

std::string RandomScript(std::mt19937& rng) {
  std::string s;
  const int keys = std::uniform_int_distribution<int>(1, 120)(rng);
  for (int i = 0; i < keys; ++i) {
    if (rng() % 4 == 0) s += "+" + std::to_string(rng() % 3000) + " ";
    if (rng() % 400 == 0) {
      s += "CtrlC ";
      continue;
    }
    if (rng() % 12 == 0) {
      // A burst that gets through a whole form, so saving is exercised too.
      static const char* const kAliases[] = {"Neo", "The Boss", "../x", "a b c",
                                             "  ",  "*",        "C:x",  "Mr Big Shot"};
      s += "+1500 \"" + std::string(kAliases[rng() % std::size(kAliases)]) + "\"";
      for (int f = 0; f < 9; ++f) s += " Enter";
      s += rng() % 2 ? " \"y\" " : " \"Y\" ";
      continue;
    }
    s += kVocabulary[rng() % std::size(kVocabulary)];
    s += ' ';
  }
  return s;
}

int Runs() {
  const char* v = std::getenv("KOLT_CHAOS_RUNS");
  return v ? std::atoi(v) : 1000;
}

TEST(ChaosTest, RandomKeysNeverBreakTheRules) {
  const std::regex dosName("[A-Z0-9_ !#$%&'()@^`{}~-]{1,8}\\.(PPC|ITC|DMC|GFX|ANA|MUS|WRI|COU|HQ!)");
  const std::string trailer = "\x1b[0;37;40m";
  TempDir dir;
  const int runs = Runs();
  int uploads = 0, errors = 0;
  size_t files = 0;
  for (int run = 0; run < runs; ++run) {
    std::mt19937 rng(static_cast<uint32_t>(run));
    const std::string script = RandomScript(rng);
    ProgramRun r(script, dir.path);
    SCOPED_TRACE("run " + std::to_string(run) + ": " + script);
    ASSERT_TRUE(r.end.code == 1 || r.end.code == 100 || r.end.code == 130) << r.end.code << r.end.report;
    if (r.end.code == 1) {
      ASSERT_EQ(r.Row(1), "Upload");
      ++uploads;
    }
    if (r.end.code == 100) {
      ASSERT_NE(r.end.report.find("Runtime error 100"), std::string::npos);
      ++errors;
    }
    files = std::max(files, dir.Names().size());
    for (const auto& name : dir.Names()) {
      ASSERT_TRUE(std::regex_match(name, dosName)) << name;
      const std::string body = dir.Read(name);
      ASSERT_EQ(body.rfind("\x1b[2J\x1b[0m\x1b[", 0), 0u) << name;
      ASSERT_GE(body.size(), 1840u + trailer.size());
      ASSERT_EQ(body.substr(body.size() - trailer.size()), trailer) << name;
    }
  }
  // The random keys must reach every way out, and save forms on the way.
  if (runs >= 200) {
    EXPECT_GT(uploads, runs / 20);
    EXPECT_GT(errors, runs / 20);
    EXPECT_GT(files, 0u);
  }
  std::printf("chaos: %d runs, %d through the Upload screen, %d ended by closed input, %zu files\n", runs,
              uploads, errors, files);
}

}  // namespace

}  // namespace kolt
