// The headless key script: what it means, and scripts that must be refused
// rather than hang a run or eat memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/core/headless.h"

namespace kolt {
namespace {

// Keys follow each other at 100 ms and a delay adds to that. Enter comes at 3.0 s, the quoted text
// is two keys at 3.1 and 3.2, and +0 leaves Esc at 3.3. The comment runs to the line's end, so its
// "x" is no key.
TEST(KeyScriptTest, DelaysAndKeysComeOnTheVirtualClock) {
  std::vector<HeadlessHost::ScriptedKey> keys;
  ASSERT_EQ(HeadlessHost::ParseScript("+3000 Enter \"ab\" +0 Esc # comment \"x\"\n+3500000 CtrlC", keys), "");
  ASSERT_EQ(keys.size(), 5u);
  EXPECT_EQ(keys[0].at_us, 3000000u);
  EXPECT_EQ(keys[1].at_us, 3100000u);
  EXPECT_EQ(keys[2].at_us, 3200000u);
  EXPECT_EQ(keys[3].at_us, 3300000u);
  EXPECT_EQ(keys[4].at_us, 3300000u + 100000u + 3500000000u);
  EXPECT_TRUE(keys[4].isBreak);
}

// The limit holds for each delay and for the running total. In "abc" after 3599950 ms, 'a' falls
// at 3599.95 s but 'b' at 3600.05. Tokens are quoted in the message with ESC, backslash and quote
// as hex, and cut after 32 characters.
TEST(KeyScriptTest, ScriptsThatCannotEndOrCannotBeReadAreErrorsNamingTheToken) {
  const struct {
    std::string script, error;
  } cases[] = {
      {"+-5 Enter", "bad delay '+-5' (whole milliseconds from 0 to 3600000)"},
      {"+18446744073709551615 Enter",
       "bad delay '+18446744073709551615' (whole milliseconds from 0 to 3600000)"},
      {"+3600001", "bad delay '+3600001' (whole milliseconds from 0 to 3600000)"},
      {"+ Enter", "bad delay '+' (whole milliseconds from 0 to 3600000)"},
      {"+1e3 Enter", "bad delay '+1e3' (whole milliseconds from 0 to 3600000)"},
      {"+0x10", "bad delay '+0x10' (whole milliseconds from 0 to 3600000)"},
      {"+3600000 +1", "the key after '+1' would come after more than an hour"},
      {"+3600000 Enter Enter", "the key 'Enter' would come after more than an hour"},
      {"+3599950 \"abc\"", "the keys of '\"abc\"' would come after more than an hour"},
      {"Enter Bogus", "unknown key 'Bogus'"},
      {"Ent\x1b[2Jer", "unknown key 'Ent\\x1B[2Jer'"},
      {"a\\b'c", "unknown key 'a\\x5Cb\\x27c'"},
      {std::string(100, 'X'), "unknown key '" + std::string(32, 'X') + "...'"},
      {"\"open", "unterminated quoted text"},
  };
  for (const auto& c : cases) {
    std::vector<HeadlessHost::ScriptedKey> keys;
    EXPECT_EQ(HeadlessHost::ParseScript(c.script, keys), c.error) << c.script;
  }
  // A long script of keys alone also runs past the hour: refused, not run.
  std::vector<HeadlessHost::ScriptedKey> keys;
  std::string many;
  // At 100 ms a key, 40000 keys would take about 4000 s against the 3600 allowed.
  for (int i = 0; i < 40000; ++i) many += "Enter ";
  EXPECT_EQ(HeadlessHost::ParseScript(many, keys), "the key 'Enter' would come after more than an hour");
}

}  // namespace
}  // namespace kolt
