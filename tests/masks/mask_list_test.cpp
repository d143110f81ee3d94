// The mask list built from command-line words and the verdict for file names.
#include "masks/mask_list.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace kolt {

namespace {

MaskList ListOf(std::initializer_list<std::string_view> words) {
  MaskList list;
  InitMaskList(list);
  for (const std::string_view w : words) AddMask(list, w);
  return list;
}

struct VerdictCase {
  std::vector<std::string_view> masks;
  std::string_view name;
  bool passes;
};

void ExpectVerdicts(const std::vector<VerdictCase>& cases) {
  for (const VerdictCase& c : cases) {
    MaskList list;
    InitMaskList(list);
    for (const std::string_view w : c.masks) AddMask(list, w);
    std::string label;
    for (const std::string_view w : c.masks) label += std::string(w) + " ";
    EXPECT_EQ(MatchMaskList(list, c.name), c.passes) << "masks: " << label << "name: " << c.name;
  }
}

TEST(MaskListTest, InitSetsTheOptionsAndEmptiesTheList) {
  MaskList list;
  list.Count = 7;
  list.NegatedCount = 3;
  list.Options = 0;
  list.PartWidth = 1;
  list.DirSeparator = '/';
  InitMaskList(list);
  EXPECT_EQ(list.Count, 0);
  EXPECT_EQ(list.NegatedCount, 0);
  EXPECT_EQ(list.DirSeparator, '\\');
  EXPECT_EQ(list.NegationChar, '~');
  EXPECT_EQ(list.QuoteChar, '"');
  EXPECT_EQ(list.Options, 0x82);
  EXPECT_EQ(list.PartWidth, 12);
}

TEST(MaskListTest, WordsBecomeEntries) {
  struct {
    std::string_view word;
    int count, negated;
    std::string_view text;
    bool include;
  } const kCases[] = {
      {"*.PPE", 1, 0, "*.PPE", true},
      {"~*.bak", 1, 1, "*.bak", false},  // case is kept, compared later
      {"~~X", 1, 1, "~X", false},        // only one tilde goes
      {"\"~X*\"", 1, 0, "~X*", true},    // a quoted literal tilde
      {"~\"A B\"", 1, 1, "A B", false},  // tilde first, then the quotes
      {"\"abc", 1, 0, "\"abc", true},    // a quote at one end stays
      {"abc\"", 1, 0, "abc\"", true},
      {"a\"b\"c", 1, 0, "a\"b\"c", true},  // inner quotes stay
      {"\"\"", 0, 0, "", true},            // nothing left after the quotes
      {"\"", 0, 0, "", true},              // a lone quote is a pair of itself
      {"~", 0, 1, "", true},               // counted, not stored
      {"~\"\"", 0, 1, "", true},
      {"", 0, 0, "", true},  // an empty word counts nothing
  };
  for (const auto& c : kCases) {
    MaskList list = ListOf({c.word});
    EXPECT_EQ(list.Count, c.count) << c.word;
    EXPECT_EQ(list.NegatedCount, c.negated) << c.word;
    if (c.count == 1) {
      EXPECT_EQ(list.Entries[0].Text, c.text) << c.word;
      EXPECT_EQ(list.Entries[0].Include, c.include) << c.word;
    }
  }
}

TEST(MaskListTest, LongTextIsCutTo127) {
  const std::string text(130, 'A');
  MaskList list = ListOf({text});
  ASSERT_EQ(list.Count, 1);
  EXPECT_EQ(list.Entries[0].Text, std::string(127, 'A'));
  // The cut comes after the tilde and the quotes are gone.
  const std::string quoted = "~\"" + std::string(127, 'B') + "C\"";
  list = ListOf({quoted});
  ASSERT_EQ(list.Count, 1);
  EXPECT_EQ(list.Entries[0].Text, std::string(127, 'B'));
  EXPECT_FALSE(list.Entries[0].Include);
}

TEST(MaskListTest, ThirtyThirdWordIsDroppedButStillCountsItsTilde) {
  MaskList list;
  InitMaskList(list);
  for (int i = 0; i < 32; ++i) AddMask(list, "W" + std::to_string(i));
  EXPECT_EQ(list.Count, 32);
  AddMask(list, "NAME");
  AddMask(list, "~NAME");
  EXPECT_EQ(list.Count, 32);
  EXPECT_EQ(list.NegatedCount, 1);
  for (const MaskEntry& e : list.Entries) EXPECT_NE(e.Text, "NAME");
  // Neither the dropped include nor the dropped negation has any say.
  EXPECT_FALSE(MatchMaskList(list, "NAME"));
  EXPECT_TRUE(MatchMaskList(list, "W31"));
}

TEST(MaskListTest, ThirtyTwoNegatedWordsAndOneMore) {
  // 33 negated words: NegatedCount (33) no longer equals Count (32), so a
  // name that none of them matches fails as well.
  MaskList list;
  InitMaskList(list);
  for (int i = 0; i < 32; ++i) AddMask(list, "~W" + std::to_string(i));
  EXPECT_TRUE(MatchMaskList(list, "OTHER"));
  AddMask(list, "~W99");
  EXPECT_EQ(list.NegatedCount, 33);
  EXPECT_FALSE(MatchMaskList(list, "OTHER"));
}

TEST(MaskListTest, DoneEmptiesTheEntriesButKeepsNegatedCount) {
  MaskList list = ListOf({"*.TXT", "~B*", "~"});
  EXPECT_EQ(list.Count, 2);
  EXPECT_EQ(list.NegatedCount, 2);
  DoneMaskList(list);
  EXPECT_EQ(list.Count, 0);
  EXPECT_EQ(list.NegatedCount, 2);
  EXPECT_TRUE(MatchMaskList(list, "B.DOC"));  // an empty list passes everything
}

TEST(MaskListTest, StripQuotesAndUpperCase) {
  MaskList list;
  InitMaskList(list);
  struct {
    std::string_view in, out;
  } const kQuotes[] = {
      {"", ""},       {"\"", ""},       {"\"\"", ""},         {"\"a\"", "a"}, {"\"a", "\"a"},
      {"a\"", "a\""}, {"\"\"\"", "\""}, {"\"a\"b\"", "a\"b"}, {"abc", "abc"},
  };
  for (const auto& c : kQuotes) EXPECT_EQ(StripQuotes(list, c.in), c.out) << c.in;

  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::string upper = all;
  UpperCaseText(upper);
  for (int b = 0; b < 256; ++b) {
    const int expected = b >= 'a' && b <= 'z' ? b - 0x20 : b;
    EXPECT_EQ(static_cast<uint8_t>(upper[static_cast<size_t>(b)]), expected) << b;
  }
  std::string empty;
  UpperCaseText(empty);
  EXPECT_TRUE(empty.empty());
}

TEST(MaskMatchTest, WildcardsSetsAndNegationsGiveTheirVerdicts) {
  ExpectVerdicts({
      {{}, "ANY.PPE", true},
      {{"*.PPE"}, "WIZARD.PPE", true},
      {{"*.PPE"}, "WIZARD.GFX", false},
      {{"*.PPE"}, "README", false},
      {{"*.ppe"}, "WIZARD.PPE", true},
      {{"*"}, "README", true},
      {{"*."}, "README", true},
      {{"*."}, "A.TXT", false},
      {{".TXT"}, "A.TXT", true},
      {{"X*.*"}, "XY.Z", true},
      {{"X*.*"}, "A.B", false},
      {{"A*.TXT"}, "ALPHA.TXT", true},
      {{"AB"}, "ABC", false},
      {{"A??"}, "AB", true},
      {{"A??"}, "ABCD", false},
      {{"~*.BAK"}, "A.BAK", false},
      {{"~*.BAK"}, "A.TXT", true},
      {{"~A*", "~B*"}, "CAT", true},
      {{"~A*", "~B*"}, "BEE", false},
      {{"*.TXT", "~B*"}, "A.TXT", true},
      {{"*.TXT", "~B*"}, "B.TXT", false},
      {{"*.TXT", "~B*"}, "C.DOC", false},
      {{"*.TXT", "~"}, "B.DOC", true},
      {{"[A-M]*"}, "ALPHA.PPE", true},
      {{"[A-M]*"}, "WIZARD.PPE", false},
      {{"[~A-M]*"}, "WIZARD.PPE", true},
      {{"[A,B,~C]*"}, "ALPHA", true},
      {{"[A,B,~C]*"}, "DELTA", false},
      {{"[A-C,X-Z]*"}, "YAK", true},
      {{"[]*"}, "ANY", true},
      {{"(ZAR)*"}, "WIZARD.PPE", true},
      {{"(ZAR)*"}, "WIZ", false},
      {{"(ZAR)"}, "ZAR", false},
      {{"?(IG)*"}, "BIG", true},
      {{"?(IG)*"}, "IGLOO", false},
      {{"{A-Z}1"}, "AB1", true},
      {{"{A-Z}1"}, "1", true},
      {{"{A-Z}1"}, "ABX", false},
      {{"{A-Z}.PPE"}, "W1ZARD.PPE", false},
      {{"*.{A-Z}"}, "A", true},
      {{"*.C"}, "A.B.C", false},
      {{"*.B*"}, "A.B.C", true},
      {{"ABCDEFGHIJKLMN"}, "ABCDEFGHIJKLXX", true},
      {{"C:\\X\\A*.TXT"}, "ALPHA.TXT", false},
  });
}

TEST(MaskMatchTest, ListsAndNames) {
  ExpectVerdicts({
      // Lower-case names match like upper-case ones, both sides upper-cased.
      {{"*.PPE"}, "wizard.ppe", true},
      {{"[a-c]*"}, "bee", true},
      {{"(zar)*"}, "WiZaRd", true},
      // Negated masks only: everything that none of them matches.
      {{"~*.BAK", "~*.TMP"}, "A.DOC", true},
      {{"~*.BAK", "~*.TMP"}, "A.TMP", false},
      // An include and a negation that both match: the negation wins.
      {{"A*", "~*.BAK"}, "A.BAK", false},
      {{"A*", "~*.BAK"}, "A.DOC", true},
      // A name without a dot gets ".   ": *. matches it, *.TXT does not.
      {{"*.TXT"}, "README", false},
      {{"*."}, "README", true},
      // An empty name: base of spaces, extension ".   ".
      {{"*"}, "", true},
      {{"?"}, "", true},
      {{"A*"}, "", false},
      // Only the first 12 positions of a part count.
      {{"ABCDEFGHIJKL"}, "ABCDEFGHIJKLMNOP", true},
      {{"ABCDEFGHIJKX"}, "ABCDEFGHIJKLMNOP", false},
      // Directories: a name with one meets a mask's literal directory.
      {{"C:\\X\\A*.TXT"}, "C:\\X\\ALPHA.TXT", true},
      {{"A*.TXT"}, "C:\\X\\ALPHA.TXT", true},
      {{"\\*"}, "ALPHA", false},
      // A dot in the directory part: the base is empty and the extension runs on.
      {{"*.D\\F"}, "A.D\\F", true},
      {{"*.D\\G"}, "A.D\\F", false},
      // Closing brackets and commas outside a set stand for themselves.
      {{"A)B,C"}, "A)B,C", true},
      {{"A]*"}, "A]X", true},
      {{"A]*"}, "AX", false},
  });
}

TEST(MaskMatchTest, SetsRunsAndGroups) {
  ExpectVerdicts({
      // A reversed range adds nothing; an otherwise empty set is every byte.
      {{"[Z-A]*"}, "ZOO", true},
      {{"[Z-A,B]*"}, "BEE", true},
      {{"[Z-A,B]*"}, "ZOO", false},
      // Negated items only: every byte but those.
      {{"[~A,~B]*"}, "CAT", true},
      {{"[~A,~B]*"}, "BAT", false},
      // Quoted items; quotes do not protect the comma, and a quoted range is a range.
      {{"[\"A-C\"]*"}, "BEE", true},
      {{"[\"A-C\"]*"}, "-X", false},
      {{"[\"X,Y\"]*"}, "Y", true},
      {{"[\"X,Y\"]*"}, "\"", true},  // the parts are \"X and Y\", quotes and all
      // Not a range unless exactly three characters with the hyphen in the middle.
      {{"[A-]*"}, "-", true},
      {{"[A-]*"}, "B", false},
      {{"[AB-C]*"}, "B", true},
      {{"[AB-C]*"}, "BB", true},
      {{"[,,A,,]*"}, "A", true},
      // A run may be empty and does not use up a position by itself.
      {{"{0-9}X"}, "X", true},
      {{"{0-9}X"}, "123X", true},
      {{"{0-9}X"}, "12Y", false},
      // A group must be followed by the rest of the part position by position.
      {{"(B)B*"}, "XB", true},  // found at 2, yet the group uses up position 1
      {{"(B)B*"}, "BX", false},
      {{"(B)?B*"}, "ABB", true},
      {{"(\"\")*"}, "ANY", false},  // empty after the quotes: fails
      {{"(\"AR\")*"}, "WIZARD", true},
      {{"()*"}, "A)B", false},  // the character after ( is taken even when it is )
      {{"())*"}, "A)B", true},
  });
}

TEST(MaskMatchTest, UnclosedSetsAndGroupsEndAtTheLastPositions) {
  ExpectVerdicts({
      // The filler spaces up to position 11 join the last item, so an
      // unclosed A-C is no longer a range but the characters A, -, C and a
      // space; the set closes at 12 and the comparison ends after it.
      {{"[A-C"}, "CAT", true},
      {{"[A-C"}, "-", true},
      {{"[A-C"}, "BOGUS", false},
      // An unclosed run ends the comparison in the same way: it accepts anything.
      {{"{A-C"}, "XYZ", true},
      // A group left open takes the filler up to position 11: ZA and eight spaces.
      {{"(ZA"}, "XYZA", true},
      {{"(ZA"}, "PIZZA", false},
  });
}

TEST(MaskMatchTest, ElementsOpeningAtTheLastComparedPosition) {
  // Nothing past a part's own text is read. A set opening at position 12 has
  // no room for items and so holds every byte; a run there takes the rest; a
  // group there has no character after it in a 12-character part and fails,
  // while a longer part still lends it its 13th character.
  ExpectVerdicts({
      {{"ABCDEFGHIJK["}, "ABCDEFGHIJKZ", true},
      {{"ABCDEFGHIJK["}, "ABCDEFGHIJ", false},
      {{"ABCDEFGHIJK{"}, "ABCDEFGHIJKLMNOP", true},
      {{"ABCDEFGHIJK("}, "ABCDEFGHIJKL", false},
      {{"ABCDEFGHIJK(L"}, "ABCDEFGHIJKL", true},
      {{"ABCDEFGHIJK(L"}, "ABCDEFGHIJKM", false},
      {{"ABCDEFGHIJK(M"}, "ABCDEFGHIJKLM", true},  // found further on in the name
      {{"*.ABCDEFGHIJ("}, "X.ABCDEFGHIJ", false},  // the extension's dot is position 1
  });
}

TEST(MaskMatchTest, TheExtensionStartsAtTheLeftmostDotOutsideBrackets) {
  ExpectVerdicts({
      {{"{~.}.TXT"}, "ABC.TXT", true},
      {{"{~.}.TXT"}, "ABC.DOC", false},
      // Without brackets "A." has the extension ".", with them the dot is a set item.
      {{"A."}, "A.TXT", false},
      {{"[A.]"}, "A.TXT", true},
      // Brackets of different kinds close each other.
      {{"(A.B]*"}, "XA", false},
      {{"(.B]*"}, "X", false},
      {{"A.B.C"}, "A.B.C", true},
      {{"A.B"}, "A.B.C", false},
  });
}

TEST(MaskMatchTest, OtherOptionValues) {
  // The program only runs with 82h; the others still answer sensibly.
  MaskList plain;
  InitMaskList(plain);
  plain.Options = 0x80;  // no extended syntax: tilde, quotes and brackets are literal
  AddMask(plain, "~[A]*");
  ASSERT_EQ(plain.Count, 1);
  EXPECT_EQ(plain.NegatedCount, 0);
  EXPECT_TRUE(plain.Entries[0].Include);
  EXPECT_TRUE(MatchMaskList(plain, "~[A]XYZ"));
  EXPECT_FALSE(MatchMaskList(plain, "A"));

  MaskList keepCase;
  InitMaskList(keepCase);
  keepCase.Options = 0x83;
  AddMask(keepCase, "a*");
  EXPECT_TRUE(MatchMaskList(keepCase, "abc"));
  EXPECT_FALSE(MatchMaskList(keepCase, "ABC"));

  MaskList noDefaults;
  InitMaskList(noDefaults);
  noDefaults.Options = 0x02;  // empty parts stay empty: "*" alone leaves the extension to match ".   "
  AddMask(noDefaults, "*");
  EXPECT_FALSE(MatchMaskList(noDefaults, "A.TXT"));
}

TEST(MaskMatchTest, RandomMasksAndNamesAlwaysGetAVerdict) {
  std::mt19937 rng(20240531);
  const std::string_view kAlphabet = "*?[]{}(),~\"-.\\AZaz09 ";
  auto randomText = [&](size_t maxLength, bool anyByte) {
    std::string s(std::uniform_int_distribution<size_t>(0, maxLength)(rng), '\0');
    for (char& c : s) {
      c = anyByte ? static_cast<char>(rng() & 0xFF) : kAlphabet[rng() % kAlphabet.size()];
    }
    return s;
  };
  for (int round = 0; round < 400; ++round) {
    const bool anyByte = round % 2 == 0;
    MaskList list;
    InitMaskList(list);
    const int words = round % 3 == 0 ? 300 : 1 + round % 7;
    for (int w = 0; w < words; ++w) AddMask(list, randomText(round % 5 == 0 ? 300 : 20, anyByte));
    ASSERT_LE(list.Count, 32);
    for (int i = 0; i < list.Count; ++i) {
      ASSERT_LE(list.Entries[static_cast<size_t>(i)].Text.size(), 127u);
      ASSERT_FALSE(list.Entries[static_cast<size_t>(i)].Text.empty());
    }
    for (int n = 0; n < 8; ++n) {
      const std::string name = n == 0 ? std::string(255, 'A') : randomText(n == 1 ? 255 : 16, anyByte);
      const bool first = MatchMaskList(list, name);
      EXPECT_EQ(MatchMaskList(list, name), first);  // the list is not changed by a match
    }
  }
}

}  // namespace

}  // namespace kolt
