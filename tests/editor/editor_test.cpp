// The field editor driven by keys that arrive while it runs, as a candidate
// types them: texts, cells, the cursor, beeps and the keys it discards.
#include "input/editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/core/bios_keys.h"
#include "host/core/headless.h"
#include "platform/machine.h"
#include "runtime/runtime.h"

namespace kolt {

namespace {

// Late enough that the field is already open; a key due before that would fall to the flush at the
// field's start.
constexpr uint64_t kFirstKey_us = 100000;
// Above the 30 ms a beep lasts, so a key is dealt with, beep included, before the next one
// arrives.
constexpr uint64_t kKeyGap_us = 40000;  // longer than a beep

struct Key {
  KeyPair pair;
  bool withPrevious = false;  // typed ahead: arrives together with the key before it
};

// The cast to uint8_t keeps characters above 7Fh from turning negative on the way to the BIOS key.
Key K(char c) { return {BiosKeyForChar(static_cast<uint8_t>(c))}; }
// The lookup result is dereferenced unchecked, so use only key and modifier pairs that have a BIOS
// code.
Key Named(NamedKey k, KeyMod mods = KeyMod::kNone) { return {*BiosKeyFor(k, mods)}; }
// An ASCII byte of 0 is what marks an extended key; the scan code is then the byte that decides.
Key Scan(uint8_t scan) { return {KeyPair{scan, 0}}; }
// Works on a copy, so the shared constants such as kEnd keep their own timing when passed through
// here.
Key Ahead(Key k) {
  k.withPrevious = true;
  return k;
}

const Key kEnter = Named(NamedKey::kEnter), kEsc = Named(NamedKey::kEsc), kBack = Named(NamedKey::kBackspace),
          kLeft = Named(NamedKey::kLeft), kRight = Named(NamedKey::kRight), kHome = Named(NamedKey::kHome),
          kEnd = Named(NamedKey::kEnd), kIns = Named(NamedKey::kIns), kDel = Named(NamedKey::kDel),
          kCtrlY = {BiosKeyForChar('y', KeyMod::kCtrl)};

// The defaults give three characters in six slots, so a case can type, delete and move without
// meeting a limit. Cases name just the members they change, and {} stands for this field.
struct Field {
  std::string initial = "ABC";
  FieldKind kind = AsciiText;
  uint8_t width = 6;
  bool upperCase = false;
  bool masked = false;
  uint8_t maskChar = 0;
};

// What is left after EditField returns: the result string, the screen, the cursor and the keyboard
// buffer, plus the beeps counted on the way.
struct Outcome {
  std::string text;
  std::string cells;  // columns 25 to 34 of row 3
  int cursorColumn = 0;
  int beeps = 0;
  int keysLeft = 0;
};

// Both count from 1. The first slot is cell (3 - 1) * 80 + 25 - 1 = 184, so its character is byte
// 368 of the colour buffer and its attribute byte 369.
constexpr int kColumn = 25, kRow = 3;

// Runs one field on a new machine. All keys are queued with their arrival times first, because
// EditField does not return until the field ends; the host feeds them in while it runs.
Outcome Edit(const Field& f, const std::vector<Key>& keys) {
  Machine m;
  HeadlessHost host;
  host.SetTail_us(1000000);
  m.SetHost(&host);
  ConsoleOf(m).Init();
  // Row 3 holds a pattern, so every cell the editor writes shows.
  for (int c = 1; c <= 80; ++c) m.ColourBuffer()[((kRow - 1) * 80 + c - 1) * 2] = '#';
  // The gap is added before a key is queued, so an ordinary first key comes at 140000 and the next
  // at 180000.
  uint64_t t = kFirstKey_us;
  for (const Key& k : keys) {
    // A key typed ahead takes the time of the one before it, so both are waiting when the editor
    // reads the first.
    if (!k.withPrevious) t += kKeyGap_us;
    host.AddKey(t, k.pair);
  }
  Outcome out;
  // A beep writes B6h to port 43h exactly once, when it sets up timer 2, so counting that write
  // counts beeps. The trace must be in place before EditField starts.
  m.portTrace = [&](uint16_t port, uint8_t value, uint64_t) {
    if (port == 0x43 && value == 0xB6) ++out.beeps;
  };
  EditorState state;
  // The mask character travels in the state, while the switch that turns masking on is an argument
  // of EditField.
  state.MaskChar = f.maskChar;
  // A leftover value shows if some way out of the field, such as Esc or an empty result, fails to
  // set the text.
  out.text = "stale";
  EditField(m, state, out.text, f.initial, f.kind, f.width, kColumn, kRow, '.', f.masked, f.upperCase);
  // Ten cells reach past the default six slots, so a write beyond the field replaces a '#' and is
  // noticed.
  for (int c = kColumn; c < kColumn + 10; ++c) {
    out.cells.push_back(static_cast<char>(m.ColourBuffer()[((kRow - 1) * 80 + c - 1) * 2]));
  }
  out.cursorColumn = ConsoleOf(m).CursorColumn();
  EXPECT_EQ(ConsoleOf(m).CursorRow(), kRow);
  out.keysLeft = m.keyboard().Count();
  return out;
}

struct EditCase {
  const char* what;
  Field field;
  std::vector<Key> keys;
  std::string text;
  std::string cells;  // from column 25, as many as given
  // An absolute screen column: 25 is the first slot, so a cursor behind two characters stands at
  // 27.
  int cursorColumn;
  int beeps;
};

// Each case gets its own machine, so no insert mode or screen content carries over, and a failed
// case does not stop the later ones.
void ExpectEdits(const std::vector<EditCase>& cases) {
  for (const EditCase& c : cases) {
    const Outcome o = Edit(c.field, c.keys);
    EXPECT_EQ(o.text, c.text) << c.what;
    // Just the prefix a case spells out is compared; cases that end in '#' also check that nothing
    // was written behind the field.
    EXPECT_EQ(o.cells.substr(0, c.cells.size()), c.cells) << c.what;
    EXPECT_EQ(o.cursorColumn, c.cursorColumn) << c.what;
    EXPECT_EQ(o.beeps, c.beeps) << c.what;
  }
}

// The first key decides what happens to the initial text: a character replaces it ("x y" gives
// xy), while Left keeps it and x is then inserted, giving ABxC. Insert is the starting mode, and
// Ins switches to overwrite, where a fourth Z after ABC is used up is appended. Esc returns ABC
// although the screen still shows the edit.
TEST(EditorTest, KeystrokeSequencesGiveTextScreenCursorAndBeeps) {
  const Field abc;
  ExpectEdits({
      {"x y Enter", abc, {K('x'), K('y'), kEnter}, "xy", "xy....####", 27, 0},
      {"Left x Enter", abc, {kLeft, K('x'), kEnter}, "ABxC", "ABxC..####", 28, 0},
      {"Backspace Backspace Esc", abc, {kBack, kBack, kEsc}, "ABC", "A.....####", 26, 0},
      {"Ins Home ZZZZ Enter",
       abc,
       {kIns, kHome, K('Z'), K('Z'), K('Z'), K('Z'), kEnter},
       "ZZZZ",
       "ZZZZ..",
       29,
       0},
      {"Home Del Enter", abc, {kHome, kDel, kEnter}, "BC", "BC....", 25, 0},
      {"Home Ctrl-Left Enter",
       abc,
       {kHome, Named(NamedKey::kLeft, KeyMod::kCtrl), kEnter},
       "BC",
       "BC....",
       25,
       0},
      {"Left Backspace Enter", abc, {kLeft, kBack, kEnter}, "AC", "AC....", 26, 0},
      {"Ctrl-Y Esc", abc, {kCtrlY, kEsc}, "ABC", "......####", 25, 0},
      {"Enter", abc, {kEnter}, "ABC", "ABC...####", 28, 0},
      {"Right Enter", abc, {kRight, kEnter}, "ABC", "ABC...", 28, 1},
  });
}

// Two kinds of rejection differ: a character without room is dropped silently, one outside the
// field's class beeps. The refused 'a' also leaves the first-key state alone, so 7 still replaces
// 12. In overwrite mode a full field takes a character under the cursor, but not at the end, where
// there is nothing to replace.
TEST(EditorTest, FurtherSequences) {
  ExpectEdits({
      {"a c dropped in a full field",
       {.initial = "", .width = 2},
       {K('a'), K('b'), K('c'), kEnter},
       "ab",
       "ab####",
       27,
       0},
      {"a refused key keeps the first-key state",
       {.initial = "12", .kind = NumericText, .width = 4},
       {K('a'), K('7'), kEnter},
       "7",
       "7...##",
       26,
       1},
      {"overwrite at the end of a full field",
       {.initial = "ABCDEF"},
       {kIns, kEnd, K('q'), kEnter},
       "ABCDEF",
       "ABCDEF####",
       31,
       0},
      {"overwrite the last character",
       {.initial = "ABCDEF"},
       {kIns, kLeft, K('q'), kEnter},
       "ABCDEq",
       "ABCDEq####",
       31,
       0},
  });
}

TEST(EditorTest, EdgeCases) {
  const Field empty{.initial = ""};
  // Eight characters for six slots. The initial text is not cut: it fills columns 25 to 32 and
  // leaves the cursor at 33. Replacing it clears six slots only, which is why G and H stay on
  // screen after x.
  const Field longer{.initial = "ABCDEFGH"};
  ExpectEdits({
      {"empty: the slots and the cursor on the first", empty, {kEnter}, "", "......####", 25, 0},
      {"empty: Backspace, Left and Right beep", empty, {kBack, kLeft, kRight, kEnter}, "", "......", 25, 3},
      {"empty: End stays at the start", empty, {kEnd, K('q'), kEnter}, "q", "q.....", 26, 0},
      {"Esc after edits returns the initial text, the screen keeps the edit",
       {},
       {kEnd, K('x'), K('y'), kEsc},
       "ABC",
       "ABCxy.####",
       30,
       0},
      {"an extended key ends the first-key state", {}, {kRight, K('x'), kEnter}, "ABCx", "ABCx..", 29, 1},
      {"Backspace ends the first-key state", {}, {kBack, K('x'), kEnter}, "ABx", "ABx...", 28, 0},
      {"Ctrl-Y ends it and keeps the insert mode",
       {},
       {kCtrlY, K('x'), kHome, K('y'), kEnter},
       "yx",
       "yx....",
       26,
       0},
      {"Ins toggles the mode both ways",
       {},
       {kHome, kIns, K('x'), kIns, K('y'), kEnter},
       "xyBC",
       "xyBC..",
       27,
       0},
      {"Del at the end does nothing, silently", {}, {kDel, kEnter}, "ABC", "ABC...", 28, 0},
      {"Home End Left Right",
       {},
       {kHome, kRight, kRight, kEnd, kLeft, K('x'), kEnter},
       "ABxC",
       "ABxC..",
       28,
       0},
      {"a longer initial text is shown in full", longer, {kEnter}, "ABCDEFGH", "ABCDEFGH##", 33, 0},
      {"typing into it is dropped once edited",
       longer,
       {kHome, K('x'), kEnd, K('y'), kEnter},
       "ABCDEFGH",
       "ABCDEFGH##",
       33,
       0},
      {"Backspace still works on it", longer, {kBack, kEnter}, "ABCDEFG", "ABCDEFG.##", 32, 0},
      {"Del still works on it", longer, {kHome, kDel, kEnter}, "BCDEFGH", "BCDEFGH.##", 25, 0},
      {"the first character replaces it, the rest stays on screen",
       longer,
       {K('x'), kEnter},
       "x",
       "x.....GH##",
       26,
       0},
      {"insert into a full field drops the character",
       {.initial = "ABCDEF"},
       {kHome, K('q'), kEnter},
       "ABCDEF",
       "ABCDEF",
       25,
       0},
      {"overwrite replaces under the cursor",
       {.initial = "ABCDEF"},
       {kIns, kHome, K('q'), kEnter},
       "qBCDEF",
       "qBCDEF",
       26,
       0},
      {"Backspace in the middle redraws the rest",
       {.initial = "ABCDEF"},
       {kLeft, kLeft, kBack, kEnter},
       "ABCEF",
       "ABCEF.",
       28,
       0},
      {"YesNo upper-cased",
       {.initial = "", .kind = YesNo, .width = 1, .upperCase = true},
       {K('y'), kEnter},
       "Y",
       "Y#",
       26,
       0},
      {"YesNo as typed", {.initial = "", .kind = YesNo, .width = 1}, {K('y'), kEnter}, "y", "y#", 26, 0},
      {"upper-casing happens before the class filter",
       {.initial = "", .kind = YesNo, .width = 1, .upperCase = true},
       {K('n'), kEnter},
       "N",
       "N#",
       26,
       0},
      {"masked with character 0",
       {.masked = true},
       {kEnd, K('d'), kEnter},
       "ABCd",
       std::string(4, '\0') + "..##",
       29,
       0},
      {"masked with a visible character",
       {.masked = true, .maskChar = '*'},
       {K('x'), K('y'), kEnter},
       "xy",
       "**....##",
       27,
       0},
      {"masked Backspace and Del",
       {.masked = true, .maskChar = '*'},
       {kHome, kDel, kEnd, kBack, kEnter},
       "B",
       "*.....##",
       26,
       0},
      {"a width of 0 takes no character, the first still clears the text",
       {.width = 0},
       {K('x'), K('y'), kEnter},
       "",
       "ABC#",
       25,
       0},
  });
}

// None of these bytes belongs to a class, so the editor has to act on them before its filter, or
// they would be refused with a beep.
TEST(EditorTest, CommandBytesPassEveryClass) {
  // Backspace, Ctrl-Y, Esc and Enter are commands in the narrowest classes too.
  ExpectEdits({
      {"Backspace in YesNo", {.initial = "Y", .kind = YesNo, .width = 1}, {kBack, kEnter}, "", ".#", 25, 0},
      {"Ctrl-Y in NumericText",
       {.initial = "12", .kind = NumericText, .width = 3},
       {kCtrlY, kEnter},
       "",
       "...#",
       25,
       0},
      {"Esc in FileNameText",
       {.initial = "A", .kind = FileNameText, .width = 3},
       {K('b'), kEsc},
       "A",
       "b..#",
       26,
       0},
      {"extended keys in FileMaskText",
       {.initial = "A", .kind = FileMaskText, .width = 3},
       {kLeft, K('*'), kEnter},
       "*A",
       "*A.#",
       26,
       0},
  });
}

// Upper-casing takes 20h off any byte from 61h to 7Ah, scan codes included. Ctrl-F10 sends 67h,
// which becomes 47h, the code of Home; Alt-F4 sends 6Bh, which becomes 4Bh, Left.
TEST(EditorTest, ScanCodesAreUpperCasedLikeCharacters) {
  // With the cursor between B and C, then the key, then x.
  struct {
    const char* what;
    Key key;
    // Ins and Del give the same ABx by different ways: in overwrite mode x replaces C, after Del
    // it is inserted where C was.
    std::string text;
  } const kAliases[] = {
      {"Ctrl-F10 is Home", Named(NamedKey::kF10, KeyMod::kCtrl), "xABC"},
      {"Alt-F4 is Left", Named(NamedKey::kF4, KeyMod::kAlt), "AxBC"},
      {"Alt-F6 is Right", Named(NamedKey::kF6, KeyMod::kAlt), "ABCx"},
      {"Alt-F8 is End", Named(NamedKey::kF8, KeyMod::kAlt), "ABCx"},
      {"Ctrl-PrtSc is Ins", Scan(0x72), "ABx"},
      {"Ctrl-Left is Del", Named(NamedKey::kLeft, KeyMod::kCtrl), "ABx"},
  };
  for (const auto& a : kAliases) {
    const Outcome o = Edit({}, {kLeft, a.key, K('x'), kEnter});
    EXPECT_EQ(o.text, a.text) << a.what;
    // An alias acts as the real key, so it is silent; Right has C to step over here and does not
    // meet the end.
    EXPECT_EQ(o.beeps, 0) << a.what;
  }
  // The whole range that upper-casing changes. The six codes skipped are the aliases above; the
  // rest land on codes without an action, such as 68h on 48h, Up.
  for (int scan = 0x61; scan <= 0x7A; ++scan) {
    if (scan == 0x67 || scan == 0x6B || scan == 0x6D || scan == 0x6F || scan == 0x72 || scan == 0x73)
      continue;
    const Outcome o = Edit({}, {kLeft, Scan(static_cast<uint8_t>(scan)), K('x'), kEnter});
    // The unknown key moves nothing and changes no mode, so x still goes in between B and C.
    EXPECT_EQ(o.text, "ABxC") << std::hex << scan;
    EXPECT_EQ(o.beeps, 1) << std::hex << scan;
  }
  // Function keys without an action beep and end the first-key state.
  const Outcome f1 = Edit({}, {Named(NamedKey::kF1), K('x'), kEnter});
  EXPECT_EQ(f1.text, "ABCx");
  EXPECT_EQ(f1.beeps, 1);
}

TEST(EditorTest, AScanCodeOfThirteenOrTwentySevenEndsTheField) {
  // The scan code is the last byte read, so Alt-] (1Bh) ends the loop, keeping the edit.
  const Outcome o = Edit({}, {K('x'), Scan(0x1B), K('y'), kEnter});
  // A real Esc would have brought back ABC. Here x stays, and y, which arrives after the loop has
  // ended, is not taken.
  EXPECT_EQ(o.text, "x");
  // The code has no action as an extended key, so it beeps before it ends the loop.
  EXPECT_EQ(o.beeps, 1);
}

// After an extended key the editor throws away whatever is waiting; z counts because it arrives 40
// ms later. End must lose both its bytes: if only the 0 went, its scan code 4Fh would be typed as
// the letter O.
TEST(EditorTest, TypedAheadKeysGoAfterExtendedKeysOnly) {
  ExpectEdits({
      {"after Left", {}, {kLeft, Ahead(K('x')), Ahead(K('y')), K('z'), kEnter}, "ABzC", "ABzC..", 28, 0},
      {"both bytes of an extended key after one",
       {},
       {kHome, Ahead(kEnd), K('z'), kEnter},
       "zABC",
       "zABC..",
       26,
       0},
      {"kept after characters", {}, {K('x'), Ahead(K('y')), Ahead(K('z')), kEnter}, "xyz", "xyz...", 28, 0},
      {"kept after Backspace", {}, {kBack, Ahead(K('y')), kEnter}, "ABy", "ABy...", 28, 0},
  });
  // Keys waiting when the field opens are discarded, and so are those after Enter.
  const Outcome o = Edit({}, {kEnter, Ahead(K('q')), Ahead(K('r'))});
  EXPECT_EQ(o.text, "ABC");
  // Enter and the two letters arrive together, so an empty buffer shows that the field flushes on
  // its way out.
  EXPECT_EQ(o.keysLeft, 0);
}

TEST(EditorTest, KeysWaitingAtEntryAreDiscarded) {
  Machine m;
  HeadlessHost host;
  host.SetTail_us(1000000);
  m.SetHost(&host);
  ConsoleOf(m).Init();
  // These go straight into the keyboard buffer, before the field opens. Were q read, it would
  // replace ABC and the result could not be z alone.
  m.keyboard().Push(BiosKeyForChar('q'));
  m.keyboard().Push(*BiosKeyFor(NamedKey::kHome));
  m.keyboard().Push(*BiosKeyFor(NamedKey::kEnter));
  host.AddKey(kFirstKey_us, BiosKeyForChar('z'));
  host.AddKey(kFirstKey_us + kKeyGap_us, *BiosKeyFor(NamedKey::kEnter));
  EditorState state;
  std::string text;
  EditField(m, state, text, "ABC", AsciiText, 6, kColumn, kRow, '.', false, false);
  EXPECT_EQ(text, "z");
}

// Every byte 1-255 but the commands, typed into an empty field of each class:
// stored or refused with a beep.
TEST(EditorTest, EveryByteAgainstEveryClass) {
  // Both ends are included. The counter is an int, so ranges above 7Fh count on without wrapping
  // as a signed char would.
  auto range = [](int from, int to) {
    std::string s;
    for (int c = from; c <= to; ++c) s.push_back(static_cast<char>(c));
    return s;
  };
  const std::string ascii = range(0x20, 0x7E);
  // 95 characters plus the 128 from 7Fh to FEh, less the two erased below, make 221.
  std::string extended = ascii + range(0x7F, 0xFE);
  extended.erase(extended.find('\xB7'), 1);
  extended.erase(extended.find('\xE3'), 1);
  // 62 letters and digits and 15 signs make the 77 expected below; the mask classes add to this
  // set.
  const std::string fileName = range('a', 'z') + range('A', 'Z') + range('0', '9') + "~!@#$%^&()-_{}.";
  struct {
    FieldKind kind;
    std::string accepted;
    // Written out separately from the set, so a character listed twice or left out above shows as
    // a wrong count.
    size_t count;
  } const kClasses[] = {
      {AsciiText, ascii, 95},
      {ExtendedText, extended, 221},
      {FileNameText, fileName, 77},
      {FileMaskText, fileName + "?*", 79},
      {PathMaskText, fileName + "?*:\\", 81},
      {NumericText, "1234567890.-+/", 14},
      {YesNo, "ynYN", 4},
  };
  for (const auto& c : kClasses) {
    EXPECT_EQ(c.accepted.size(), c.count);
    int inClass = 0;
    // Starts at 0, which no class accepts; the editor pass further down cannot include it.
    for (int b = 0; b < 256; ++b) {
      const bool expected = c.accepted.find(static_cast<char>(b)) != std::string::npos;
      EXPECT_EQ(InFieldClass(c.kind, static_cast<uint8_t>(b)), expected) << int{c.kind} << " byte " << b;
      inClass += expected;
    }
    EXPECT_EQ(inClass, static_cast<int>(c.count));
    // 0 opens an extended key, and 8, 13, 25 and 27 are Backspace, Enter, Ctrl-Y and Esc.
    for (const int command : {0, 8, 13, 25, 27})
      EXPECT_FALSE(InFieldClass(c.kind, static_cast<uint8_t>(command)));
  }
  // The same sets seen through the editor's filter.
  for (const auto& c : kClasses) {
    // From 1, since an ASCII byte of 0 would make the key an extended one.
    for (int b = 1; b < 256; ++b) {
      if (b == 8 || b == 13 || b == 25 || b == 27) continue;
      const auto byte = static_cast<uint8_t>(b);
      // The scan code is 0, so the outcome rests on the character byte alone. Two slots leave
      // room, so a missing character means refusal and not a full field.
      const Outcome o = Edit({.initial = "", .kind = c.kind, .width = 2}, {{KeyPair{0, byte}}, kEnter});
      const bool accepted = c.accepted.find(static_cast<char>(b)) != std::string::npos;
      // ASSERT and not EXPECT: the loops make 7 * 251 = 1757 runs, and one broken rule would
      // otherwise flood the log.
      ASSERT_EQ(o.text, accepted ? std::string(1, static_cast<char>(b)) : "") << int{c.kind} << " byte " << b;
      ASSERT_EQ(o.beeps, accepted ? 0 : 1) << int{c.kind} << " byte " << b;
    }
  }
}

TEST(EditorTest, BeepIsThreeHundredHertzForThirtyMilliseconds) {
  Machine m;
  struct Write {
    uint16_t port;
    uint8_t value;
    uint64_t t_us;
  };
  std::vector<Write> writes;
  m.portTrace = [&](uint16_t port, uint8_t value, uint64_t t) { writes.push_back({port, value, t}); };
  Beep(m);
  // Later lines index the writes, so a different number has to stop the test here.
  ASSERT_EQ(writes.size(), 5u);
  // Timer 2 square wave, then 1193182 / 300 = 3977 = 0F89h, low byte first.
  EXPECT_EQ(writes[0].port, 0x43);
  EXPECT_EQ(writes[0].value, 0xB6);
  EXPECT_EQ(writes[1].port, 0x42);
  EXPECT_EQ(writes[1].value, 0x89);
  EXPECT_EQ(writes[2].port, 0x42);
  EXPECT_EQ(writes[2].value, 0x0F);
  EXPECT_EQ(writes[3].port, 0x61);
  // Bits 0 and 1 gate timer 2 and the speaker. The port's other bits serve other things, so they
  // are masked out.
  EXPECT_EQ(writes[3].value & 3, 3);
  EXPECT_EQ(writes[4].port, 0x61);
  EXPECT_EQ(writes[4].value & 3, 0);
  const uint64_t length = writes[4].t_us - writes[3].t_us;
  EXPECT_GE(length, 30000u);
  // The wait may run over by less than 100 microseconds.
  EXPECT_LT(length, 30100u);
  EXPECT_FALSE(m.sound().SpeakerOn());
}

// Samples the speaker at every frame of the model clock.
class SpeakerWatch : public HeadlessHost {
 public:
  void OnFrame(Machine& m, uint64_t frame) override {
    if (m.sound().SpeakerOn()) {
      ++framesOn;
      // Kept after the speaker falls silent, so the test can read the pitch once the field has
      // closed.
      hz = m.sound().SpeakerHz();
    }
    // The base class must still get the frame, as this class only looks on.
    HeadlessHost::OnFrame(m, frame);
  }
  int framesOn = 0;
  uint32_t hz = 0;
};

// The letter x is refused by a numeric field, so the beep comes from the editor itself and is
// heard through the host, not read from port writes.
TEST(EditorTest, SpeakerSoundsWhileARefusedKeyBeeps) {
  Machine m;
  SpeakerWatch host;
  host.SetTail_us(1000000);
  m.SetHost(&host);
  ConsoleOf(m).Init();
  host.AddKey(kFirstKey_us, BiosKeyForChar('x'));
  host.AddKey(kFirstKey_us + kKeyGap_us, *BiosKeyFor(NamedKey::kEnter));
  EditorState state;
  std::string text;
  EditField(m, state, text, "", NumericText, 3, kColumn, kRow, '.', false, false);
  EXPECT_EQ(text, "");
  // 30 ms span two or three frame starts at 70 Hz.
  EXPECT_GE(host.framesOn, 2);
  // A frame lasts about 14.3 ms, so 30 ms cover two frame starts, or three when the beep begins
  // just before one.
  EXPECT_LE(host.framesOn, 3);
  EXPECT_EQ(host.hz, 300u);
  EXPECT_FALSE(m.sound().SpeakerOn());
}

TEST(EditorTest, BiosWaitTakesTheWholeThirtyTwoBitCount) {
  // The wait is counted in microseconds: 66 ms is the first whole number that no longer fits 16
  // bits. Cut to 16 bits, 66000 would become 464. 0 and 65535 are the ends of the argument's
  // range.
  for (const uint16_t ms : {uint16_t{0}, uint16_t{30}, uint16_t{66}, uint16_t{65535}}) {
    Machine m;
    const uint64_t before = m.Now_us();
    BiosWait(m, ms);
    const uint64_t spent = m.Now_us() - before;
    EXPECT_GE(spent, uint64_t{ms} * 1000) << ms;
    EXPECT_LT(spent, uint64_t{ms} * 1000 + 100) << ms;
  }
}

TEST(EditorTest, FlushKeysTakesBothBytesOfExtendedKeys) {
  Machine m;
  m.keyboard().Push(BiosKeyForChar('a'));
  m.keyboard().Push(*BiosKeyFor(NamedKey::kF1));
  m.keyboard().Push(BiosKeyForChar('b'));
  FlushKeys(m);
  EXPECT_FALSE(ConsoleOf(m).KeyWaiting());
  // A scan code held back by the console driver goes too.
  m.keyboard().Push(*BiosKeyFor(NamedKey::kLeft));
  // Reading one byte of Left returns its 0 and leaves the scan code 4Bh with the console driver. A
  // flush that looked at the keyboard buffer alone would miss it, and the next read would return
  // it as the letter K.
  ASSERT_EQ(ConsoleOf(m).ReadKeyByte(), 0);
  ASSERT_TRUE(ConsoleOf(m).KeyWaiting());
  FlushKeys(m);
  EXPECT_FALSE(ConsoleOf(m).KeyWaiting());
  FlushKeys(m);  // nothing waiting: returns at once
  EXPECT_FALSE(ConsoleOf(m).KeyWaiting());
}

// The attribute is background * 16 + foreground, so 1 and 14 give 1Eh. Three of the four slots
// hold only dots, which shows that the empty slots take the colours too.
TEST(EditorTest, OutputUsesTheCurrentColours) {
  Machine m;
  HeadlessHost host;
  host.SetTail_us(1000000);
  m.SetHost(&host);
  ConsoleOf(m).Init();
  ConsoleOf(m).SetForeground(14);
  ConsoleOf(m).SetBackground(1);
  host.AddKey(kFirstKey_us, BiosKeyForChar('x'));
  host.AddKey(kFirstKey_us + kKeyGap_us, *BiosKeyFor(NamedKey::kEnter));
  EditorState state;
  std::string text;
  EditField(m, state, text, "", AsciiText, 4, kColumn, kRow, '.', false, false);
  for (int c = kColumn; c < kColumn + 4; ++c)
    EXPECT_EQ(m.ColourBuffer()[((kRow - 1) * 80 + c - 1) * 2 + 1], 0x1E);
  // The offset is that of column 29, the first behind the four slots, which keeps the attribute it
  // had before the colours were set.
  EXPECT_EQ(m.ColourBuffer()[((kRow - 1) * 80 + kColumn + 3) * 2 + 1], 0x07);
}

}  // namespace

}  // namespace kolt
