// Keys from BBS clients against the same bytes from a terminal.
#include "host/door/bbs_keys.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/core/bios_keys.h"

namespace kolt {

namespace {

KeyPair Key(NamedKey k) { return *BiosKeyFor(k); }

std::vector<KeyEvent> Decode(const std::string& bytes, bool bbs) {
  BbsKeyDecoder d;
  d.Feed(bytes, 1000000, bbs);
  d.Tick(2000000);
  return d.TakeEvents(bbs);
}

TEST(BbsKeys, TheClientsOwnKeysAndTheSharedOnes) {
  struct Case {
    std::string bytes;
    NamedKey bbs;
    std::optional<NamedKey> terminal;  // none: the terminal map knows no key by it
  } const kCases[] = {
      {"\x7f", NamedKey::kDel, NamedKey::kBackspace}, {"\x08", NamedKey::kBackspace, NamedKey::kBackspace},
      {"\x1b[K", NamedKey::kEnd, std::nullopt},       {"\x1b[V", NamedKey::kPgUp, std::nullopt},
      {"\x1b[U", NamedKey::kPgDn, std::nullopt},      {"\x1b[@", NamedKey::kIns, std::nullopt},
      {"\x1b[A", NamedKey::kUp, NamedKey::kUp},       {"\x1b[H", NamedKey::kHome, NamedKey::kHome},
      {"\x1bOP", NamedKey::kF1, NamedKey::kF1},       {"\x1b[3~", NamedKey::kDel, NamedKey::kDel},
      {"\r", NamedKey::kEnter, NamedKey::kEnter},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const auto bbs = Decode(c.bytes, true);
    ASSERT_EQ(bbs.size(), 1u);
    EXPECT_EQ(bbs[0].key, Key(c.bbs));
    const auto term = Decode(c.bytes, false);
    if (!c.terminal) {
      EXPECT_TRUE(term.empty());
      continue;
    }
    ASSERT_EQ(term.size(), 1u);
    EXPECT_EQ(term[0].key, Key(*c.terminal));
  }
}

TEST(BbsKeys, ABbsClientTypesCp437AndATerminalUtf8) {
  const auto bbs = Decode("\x84\x81", true);
  ASSERT_EQ(bbs.size(), 2u);
  EXPECT_EQ(bbs[0].key, BiosKeyForChar(0x84));
  EXPECT_EQ(bbs[1].key, BiosKeyForChar(0x81));
  const auto term = Decode("\xc3\xa4", false);
  ASSERT_EQ(term.size(), 1u);
  EXPECT_EQ(term[0].key, BiosKeyForChar(0x84));
}

}  // namespace

}  // namespace kolt
