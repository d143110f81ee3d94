// Terminal key encodings to BIOS pairs, fed the way reads deliver them.
#include "host/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/terminal/input_parser.h"

namespace kolt {

namespace {

// Builds the expected events and compares them with what the decoder makes of raw terminal bytes.
// Tables pair byte chunks with KeyEvents; Decode plays the chunks into a fresh KeyDecoder on a
// made-up microsecond clock, and Describe turns both sides into text, so a failed check prints
// readable codes. The later tests drive the clock themselves to pin down the waits, feed
// pseudo-random bytes, and check InputParser's tokens without the decoder on top. No real time
// passes: a pending Esc or sequence settles only when Feed or Tick brings a later time.
KeyEvent K(uint8_t scan, uint8_t ascii) { return {KeyEvent::Kind::kKey, {scan, ascii}}; }
// Ctrl+C carries no scan and ASCII pair, only its kind; the byte 03 and kitty's 99;5u must both
// give this same event.
const KeyEvent kBreak{KeyEvent::Kind::kBreak, {}};
const KeyEvent kSuspend{KeyEvent::Kind::kSuspend, {}};
// The colour text stays as the terminal wrote it, so "#7f7f7f" and "rgb:ff/00/00" are both valid
// here. Index -1 stands for an answer that left its colour number out.
KeyEvent Colour(int index, const char* rgb) { return {KeyEvent::Kind::kPaletteReply, {}, index, rgb}; }
// The style is expected twice, as number and as text, so Style(2) must match an event holding both
// 2 and "2".
KeyEvent Style(int style) { return {KeyEvent::Kind::kCursorStyle, {}, style, std::to_string(style)}; }
// The flags' value is not part of the expectation: the answers with 0 and with 1 are both compared
// with this one event.
const KeyEvent kFlags{KeyEvent::Kind::kKeyboardFlags, {}};
// The parameters come without the leading "?" and the final "c": the answer "\x1b[?62;22c" becomes
// "62;22". Number -1 keeps Describe from printing one.
KeyEvent Attributes(const char* params) { return {KeyEvent::Kind::kDeviceAttributes, {}, -1, params}; }
// The type repeats the first parameter as a number, so 41;379;0 gives type 41 together with the
// whole text.
KeyEvent Secondary(int type, const char* params) {
  return {KeyEvent::Kind::kSecondaryAttributes, {}, type, params};
}
KeyEvent Name(const char* name) { return {KeyEvent::Kind::kTerminalName, {}, -1, name}; }

// K(0x1E, 'a') becomes "1E61 ", and other kinds become their number in angle brackets, followed by
// the event's number and text where it has them. For a key only scan and ASCII take part in the
// comparison. An empty list gives an empty string, which is how the cases that expect nothing are
// checked.
std::string Describe(const std::vector<KeyEvent>& events) {
  std::string s;
  for (const KeyEvent& e : events) {
    char buf[32];
    if (e.kind == KeyEvent::Kind::kKey) {
      std::snprintf(buf, sizeof buf, "%02X%02X ", e.key.scan, e.key.ascii);
    } else {
      std::snprintf(buf, sizeof buf, "<%d", static_cast<int>(e.kind));
      s += buf;
      // A negative number means none, so it is left out instead of being printed as -1.
      if (e.number >= 0) s += " " + std::to_string(e.number);
      if (!e.text.empty()) s += " " + e.text;
      std::snprintf(buf, sizeof buf, "> ");
    }
    // Shared by both branches: buf holds either the whole key or just the closing bracket of
    // another event.
    s += buf;
  }
  return s;
}

// Each chunk is one read, 1 ms after the one before; then time runs on so a
// trailing lone Esc settles.
std::vector<KeyEvent> Decode(const std::vector<std::string>& chunks,
                             KeyDialect dialect = KeyDialect::kCommon) {
  KeyDecoder d;
  d.SetDialect(dialect);
  // Times are in microseconds. Chunks 1000 apart stay well inside the Esc wait, so a sequence cut
  // into five reads spans 4 ms and is still joined.
  uint64_t t = 1000000;
  std::vector<KeyEvent> out;
  for (const std::string& c : chunks) {
    d.Feed(c, t);
    t += 1000;
  }
  // t is already 1 ms past the last chunk, so this lands 1 ms beyond the Esc wait. Without it a
  // final Esc, or a string ended by a bare Esc, would still be pending and its event missing.
  d.Tick(t + KeyDecoder::kEscWait_us);
  for (const KeyEvent& e : d.TakeEvents()) out.push_back(e);
  return out;
}

// Each chunk is one read, so where a sequence is cut is part of the case. An empty want says that
// the bytes must be swallowed without any event.
struct Case {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<KeyEvent> want;
};

// Modifiers in xterm's form are 1 plus shift 1, alt 2, ctrl 4. So "\x1b[17;5~" is F6 with ctrl,
// and its scan is 5E (ctrl+F1) + 5 = 63. When adding cases, mind that a \x escape takes in all hex
// digits after it: "\x1b" followed by the letter a must be split into two literals. A zero byte
// would end the literal early when it is converted to std::string.
const Case kCases[] = {
    // Plain typing and control keys
    {"letters and digits", {"aZ1 "}, {K(0x1E, 'a'), K(0x2C, 'Z'), K(0x02, '1'), K(0x39, ' ')}},
    {"enter", {"\r"}, {K(0x1C, 0x0D)}},
    {"ctrl+enter (line feed)", {"\n"}, {K(0x1C, 0x0A)}},
    {"backspace as DEL and as BS", {"\x7f\x08"}, {K(0x0E, 0x08), K(0x0E, 0x08)}},
    {"tab", {"\t"}, {K(0x0F, 0x09)}},
    {"ctrl+y", {"\x19"}, {K(0x15, 0x19)}},
    {"ctrl+a", {"\x01"}, {K(0x1E, 0x01)}},
    {"ctrl+c is the break key", {"\x03"}, {kBreak}},
    {"ctrl+z suspends", {"\x1a"}, {kSuspend}},
    {"ctrl+backslash", {"\x1c"}, {K(0x2B, 0x1C)}},
    // UTF-8 back to CP437
    {"e acute", {"\xc3\xa9"}, {K(0x00, 0x82)}},
    {"shade block", {"\xe2\x96\x91"}, {K(0x00, 0xB0)}},
    {"utf-8 split across reads", {"\xe2", "\x96", "\x91"}, {K(0x00, 0xB0)}},
    {"no CP437 glyph (euro)", {"\xe2\x82\xac"}, {}},
    {"not UTF-8", {"\xff\xfe\x80"}, {}},
    {"broken sequence then a letter", {"\xc3q"}, {K(0x10, 'q')}},
    {"overlong encoding", {"\xe0\x80\xaf"}, {}},
    {"C1 control as UTF-8", {"\xc2\x9b"}, {}},
    // Function keys: xterm, VT220/rxvt, Linux console
    {"F1 xterm SS3", {"\x1bOP"}, {K(0x3B, 0)}},
    {"F1 VT220", {"\x1b[11~"}, {K(0x3B, 0)}},
    {"F1 Linux console", {"\x1b[[A"}, {K(0x3B, 0)}},
    {"F2 xterm", {"\x1bOQ"}, {K(0x3C, 0)}},
    {"F4 xterm", {"\x1bOS"}, {K(0x3E, 0)}},
    {"F5 xterm", {"\x1b[15~"}, {K(0x3F, 0)}},
    {"F5 Linux console", {"\x1b[[E"}, {K(0x3F, 0)}},
    {"F6", {"\x1b[17~"}, {K(0x40, 0)}},
    {"F10", {"\x1b[21~"}, {K(0x44, 0)}},
    {"F11", {"\x1b[23~"}, {K(0x85, 0)}},
    {"F12", {"\x1b[24~"}, {K(0x86, 0)}},
    // Modified keys the program uses
    {"ctrl+F6 xterm", {"\x1b[17;5~"}, {K(0x63, 0)}},
    {"ctrl+F6 rxvt", {"\x1b[17^"}, {K(0x63, 0)}},
    {"ctrl+F10 xterm", {"\x1b[21;5~"}, {K(0x67, 0)}},
    {"alt+F4 xterm", {"\x1b[1;3S"}, {K(0x6B, 0)}},
    {"alt+F4 as meta prefix (rxvt)", {"\x1b\x1b[14~"}, {K(0x6B, 0)}},
    {"shift+F1 xterm", {"\x1b[1;2P"}, {K(0x54, 0)}},
    {"shift+F5 rxvt", {"\x1b[28~"}, {K(0x58, 0)}},
    {"shift+F6 rxvt dollar", {"\x1b[17$"}, {K(0x59, 0)}},
    {"ctrl+F1 old xterm SS3 modifier", {"\x1bO5P"}, {K(0x5E, 0)}},
    // Cursor and editing keys
    {"up normal and application mode", {"\x1b[A\x1bOA"}, {K(0x48, 0), K(0x48, 0)}},
    {"down right left", {"\x1b[B\x1b[C\x1b[D"}, {K(0x50, 0), K(0x4D, 0), K(0x4B, 0)}},
    {"ctrl+left xterm", {"\x1b[1;5D"}, {K(0x73, 0)}},
    {"ctrl+left rxvt", {"\x1bOd"}, {K(0x73, 0)}},
    {"ctrl+right rxvt", {"\x1bOc"}, {K(0x74, 0)}},
    {"home four ways", {"\x1b[H\x1b[1~\x1b[7~\x1bOH"}, {K(0x47, 0), K(0x47, 0), K(0x47, 0), K(0x47, 0)}},
    {"end three ways", {"\x1b[F\x1b[4~\x1b[8~"}, {K(0x4F, 0), K(0x4F, 0), K(0x4F, 0)}},
    {"ins del pgup pgdn", {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~"}, {K(0x52, 0), K(0x53, 0), K(0x49, 0), K(0x51, 0)}},
    {"shift+tab", {"\x1b[Z"}, {K(0x0F, 0)}},
    {"keypad enter in application mode", {"\x1bOM"}, {K(0x1C, 0x0D)}},
    // Alt as an Esc prefix
    {"alt+x", {"\x1bx"}, {K(0x2D, 0)}},
    {"lone esc at the end", {"\x1b"}, {K(0x01, 0x1B)}},
    {"esc esc", {"\x1b\x1b"}, {K(0x01, 0x1B), K(0x01, 0x1B)}},
    // kitty keyboard protocol
    {"kitty esc", {"\x1b[27u"}, {K(0x01, 0x1B)}},
    {"kitty enter tab backspace",
     {"\x1b[13u\x1b[9u\x1b[127u"},
     {K(0x1C, 0x0D), K(0x0F, 0x09), K(0x0E, 0x08)}},
    {"kitty ctrl+c", {"\x1b[99;5u"}, {kBreak}},
    {"kitty ctrl+z", {"\x1b[122;5u"}, {kSuspend}},
    {"kitty ctrl+y", {"\x1b[121;5u"}, {K(0x15, 0x19)}},
    {"kitty alt+a", {"\x1b[97;3u"}, {K(0x1E, 0)}},
    {"kitty keypad enter and up", {"\x1b[57414u\x1b[57419u"}, {K(0x1C, 0x0D), K(0x48, 0)}},
    {"kitty event type sub-parameter", {"\x1b[97;5:1u"}, {K(0x1E, 0x01)}},
    {"kitty lock key alone", {"\x1b[57358u"}, {}},
    {"xterm modifyOtherKeys ctrl+y", {"\x1b[27;5;121~"}, {K(0x15, 0x19)}},
    // Terminal answers
    {"OSC 4 answer with ST", {"\x1b]4;0;rgb:0000/0000/0000\x1b\\"}, {Colour(0, "rgb:0000/0000/0000")}},
    {"OSC 4 answer with BEL", {"\x1b]4;0;rgb:1e1e/1e1e/1e1e\x07"}, {Colour(0, "rgb:1e1e/1e1e/1e1e")}},
    {"OSC 4 answer split", {"\x1b]4;0;rgb:00", "00/0000/0000\x1b", "\\"}, {Colour(0, "rgb:0000/0000/0000")}},
    // rxvt-unicode ends an answer with a bare Esc: before the next answer, a
    // key, or nothing at all.
    {"OSC 4 answers ended by bare Esc",
     {"\x1b]4;1;rgb:cdcd/0000/0000\x1b\x1b]4;15;rgb:ffff/ffff/ffff\x1b\x1b[?1;2c"},
     {Colour(1, "rgb:cdcd/0000/0000"), Colour(15, "rgb:ffff/ffff/ffff"), Attributes("1;2")}},
    {"OSC 4 answer ended by bare Esc, then a key",
     {"\x1b]4;3;rgb:cdcd/cdcd/0000\x1b", "q"},
     {Colour(3, "rgb:cdcd/cdcd/0000"), K(0x10, 'q')}},
    {"OSC 4 answer ended by bare Esc, then nothing",
     {"\x1b]4;7;rgb:e5e5/e5e5/e5e5\x1b"},
     {Colour(7, "rgb:e5e5/e5e5/e5e5")}},
    {"OSC 4 answer with two colours",
     {"\x1b]4;8;#7f7f7f;9;rgb:ff/00/00\x07"},
     {Colour(8, "#7f7f7f"), Colour(9, "rgb:ff/00/00")}},
    {"OSC 4 answer without its number (tmux)",
     {"\x1b]4;rgb:1010/2e2e/fefe\x1b\\"},
     {Colour(-1, "rgb:1010/2e2e/fefe")}},
    {"OSC 4 without a colour", {"\x1b]4;3\x07\x1b]4;;rgb:00/00/00\x07\x1b]4;1234;x\x07"}, {}},
    {"cursor style answer (DECRQSS)", {"\x1bP1$r2 q\x1b\\"}, {Style(2)}},
    {"cursor style answer, VT form, bare Esc",
     {"\x1bP0$r4 q\x1b", "\x1b[?62c"},
     {Style(4), Attributes("62")}},
    {"cursor style answer with BEL", {"\x1bP1$r6 q\x07"}, {Style(6)}},
    {"cursor style refused", {"\x1bP0$r\x1b\\"}, {}},
    {"other DECRQSS answer", {"\x1bP1$r0m\x1b\\"}, {}},
    {"alt+shift+p is no answer", {"\x1bPx"}, {K(0x19, 0), K(0x2D, 'x')}},
    {"alt+shift+p alone", {"\x1bP"}, {K(0x19, 0)}},
    {"device attributes", {"\x1b[?62;22c"}, {Attributes("62;22")}},
    {"secondary device attributes", {"\x1b[>41;379;0c"}, {Secondary(41, "41;379;0")}},
    {"secondary attributes, GNU screen", {"\x1b[>83;40900;0c"}, {Secondary(83, "83;40900;0")}},
    {"terminal name (XTVERSION)", {"\x1bP>|XTerm(379)\x1b\\"}, {Name("XTerm(379)")}},
    {"terminal name with blanks, BEL", {"\x1bP>|Konsole 22.12.3\x07"}, {Name("Konsole 22.12.3")}},
    {"kitty flags", {"\x1b[?0u"}, {kFlags}},
    {"answers around a key", {"\x1b[?1u", "q", "\x1b[?64;1c"}, {kFlags, K(0x10, 'q'), Attributes("64;1")}},
    {"Esc just before an answer", {"\x1b", "\x1b[?64;1c"}, {K(0x01, 0x1B), Attributes("64;1")}},
    {"Esc just before a secondary answer",
     {"\x1b\x1b[>41;379;0c"},
     {K(0x01, 0x1B), Secondary(41, "41;379;0")}},
    // Unknown and broken sequences are dropped whole
    {"unknown tilde code", {"\x1b[99~z"}, {K(0x2C, 'z')}},
    {"unknown final", {"\x1b[1;5Xz"}, {K(0x2C, 'z')}},
    {"private mode report", {"\x1b[?1049h"}, {}},
    {"other OSC", {"\x1b]52;c;aGVsbG8=\x07"}, {}},
    {"other CSI > answer", {"\x1b[>1;10;0m"}, {}},
    // st's Insert is its insert mode sequence, wherever it comes from
    {"st's Insert", {"\x1b[4h"}, {K(0x52, 0)}},
    {"insert mode with another number", {"\x1b[5h\x1b[?4h"}, {}},
    // Delete as CSI P is st's alone: F1 elsewhere (kitty's)
    {"CSI P elsewhere", {"\x1b[P"}, {K(0x3B, 0)}},
    {"overlong sequence", {"\x1b[" + std::string(300, '1') + "~a"}, {K(0x1E, 'a')}},
    {"sequence broken by a control byte", {"\x1b[1;\r"}, {K(0x1C, 0x0D)}},
    {"sequence broken by esc", {"\x1b[1;\x1b[A"}, {K(0x48, 0)}},
    // Split across reads
    {"ctrl+F6 split five ways", {"\x1b", "[", "1", "7;5", "~"}, {K(0x63, 0)}},
    {"alt+F4 split", {"\x1b[1;", "3S"}, {K(0x6B, 0)}},
    {"F1 SS3 split", {"\x1bO", "P"}, {K(0x3B, 0)}},
    {"linux F3 split", {"\x1b[", "[", "C"}, {K(0x3D, 0)}},
};

TEST(KeyDecoder, Encodings) {
  for (const Case& c : kCases) {
    // Decode makes a new decoder for each case, so nothing pending leaks into the next one, and
    // EXPECT lets the remaining cases run after a failure.
    EXPECT_EQ(Describe(Decode(c.chunks)), Describe(c.want)) << c.name;
  }
}

// st's keys as its config.h sends them, and that the rest of its keys are
// everyone's.
TEST(KeyDecoder, StKeys) {
  // The dialect decides what some bytes mean: "\x1b[P" is Delete (53) here but F1 (3B) in the
  // common table. With a modifier, "\x1b[1;2P", it is shift+F1 (54) in both. Shift+Insert and
  // Shift+Delete give the same pairs as the plain keys, while the ctrl forms have scans of their
  // own.
  const Case kStCases[] = {
      {"Delete", {"\x1b[P"}, {K(0x53, 0)}},
      {"Insert", {"\x1b[4h"}, {K(0x52, 0)}},
      {"Shift+Insert", {"\x1b[4l"}, {K(0x52, 0)}},
      {"Ctrl+Insert", {"\x1b[L"}, {K(0x92, 0)}},
      {"Ctrl+Delete", {"\x1b[M"}, {K(0x93, 0)}},
      {"Shift+Delete", {"\x1b[2K"}, {K(0x53, 0)}},
      {"Shift+Home", {"\x1b[2J"}, {K(0x47, 0)}},
      {"Ctrl+End", {"\x1b[J"}, {K(0x75, 0)}},
      {"Shift+End", {"\x1b[K"}, {K(0x4F, 0)}},
      {"Home, End (its own)", {"\x1b[H", "\x1b[4~"}, {K(0x47, 0), K(0x4F, 0)}},
      {"F1, F2, F10", {"\x1bOP", "\x1bOQ", "\x1b[21~"}, {K(0x3B, 0), K(0x3C, 0), K(0x44, 0)}},
      {"modified F1 stays F1", {"\x1b[1;2P"}, {K(0x54, 0)}},
      {"Delete in keypad mode", {"\x1b[3~"}, {K(0x53, 0)}},
  };
  for (const Case& c : kStCases) {
    EXPECT_EQ(Describe(Decode(c.chunks, KeyDialect::kSt)), Describe(c.want)) << c.name;
  }
}

// The keys of each terminal of the compatibility test as they sent them
// (recorded with xdotool under Xvfb): Up, Down, Left, Right, Home, End, Ins,
// Del, F1, F2, F10, Page Up, Page Down, Shift+Tab.
TEST(KeyDecoder, EveryTerminalsKeys) {
  // One expected list serves all the terminals and is matched by position: four arrows, six
  // editing and function keys, then four from the tail, 14 in all.
  const std::vector<KeyEvent> want = {K(0x48, 0), K(0x50, 0), K(0x4B, 0), K(0x4D, 0), K(0x47, 0),
                                      K(0x4F, 0), K(0x52, 0), K(0x53, 0), K(0x3B, 0), K(0x3C, 0),
                                      K(0x44, 0), K(0x49, 0), K(0x51, 0), K(0x0F, 0)};
  // D comes before C because the expected order is Left, then Right.
  const std::vector<std::string> arrows = {"\x1b[A", "\x1b[B", "\x1b[D", "\x1b[C"};
  const std::vector<std::string> tail = {"\x1b[21~", "\x1b[5~", "\x1b[6~", "\x1b[Z"};
  struct Terminal {
    const char* name;
    KeyDialect dialect;
    // The six entries must keep this order, or the keys no longer line up with the shared list.
    std::vector<std::string> editing;  // Home, End, Ins, Del, F1, F2
  } const kTerminals[] = {
      {"xterm, mlterm, konsole, zutty, VTE",
       KeyDialect::kCommon,
       {"\x1b[H", "\x1b[F", "\x1b[2~", "\x1b[3~", "\x1bOP", "\x1bOQ"}},
      {"st", KeyDialect::kSt, {"\x1b[H", "\x1b[4~", "\x1b[4h", "\x1b[P", "\x1bOP", "\x1bOQ"}},
      {"rxvt-unicode",
       KeyDialect::kCommon,
       {"\x1b[7~", "\x1b[8~", "\x1b[2~", "\x1b[3~", "\x1b[11~", "\x1b[12~"}},
      {"GNU screen", KeyDialect::kCommon, {"\x1b[1~", "\x1b[4~", "\x1b[2~", "\x1b[3~", "\x1bOP", "\x1bOQ"}},
  };
  for (const Terminal& t : kTerminals) {
    // Starts from a copy of the arrows and appends the other two groups. Each key stays a chunk of
    // its own, so it arrives as a separate read.
    std::vector<std::string> chunks = arrows;
    chunks.insert(chunks.end(), t.editing.begin(), t.editing.end());
    chunks.insert(chunks.end(), tail.begin(), tail.end());
    EXPECT_EQ(Describe(Decode(chunks, t.dialect)), Describe(want)) << t.name;
  }
}

TEST(KeyDecoder, LoneEscWaitsAShortWhile) {
  KeyDecoder d;
  d.Feed("\x1b", 0);
  // An assertion that stops the test, because the next line dereferences the optional.
  ASSERT_TRUE(d.Deadline().has_value());
  EXPECT_EQ(*d.Deadline(), KeyDecoder::kEscWait_us);
  // One microsecond short of the deadline the Esc must still be held back, since a following byte
  // could make it Alt or a sequence. At the deadline itself it counts as a key.
  d.Tick(KeyDecoder::kEscWait_us - 1);
  EXPECT_TRUE(d.TakeEvents().empty());
  d.Tick(KeyDecoder::kEscWait_us);
  EXPECT_EQ(Describe(d.TakeEvents()), Describe({K(0x01, 0x1B)}));
  // With the Esc delivered nothing is pending, so there must be no time left to wait for.
  EXPECT_FALSE(d.Deadline().has_value());
}

// The gaps bracket the waits without naming them: Esc and x 10 ms apart are alt+x, 60 ms apart two
// keys. No Tick is called here, so Feed itself has to settle whatever is overdue before it looks
// at the new bytes.
TEST(KeyDecoder, TimeDecidesBetweenEscAndAltOrASequence) {
  struct Step {
    std::string bytes;
    // Time since the start of the case, not since the step before, so the steps must be listed in
    // rising order.
    uint64_t at_us;
  };
  struct TimedCase {
    const char* name;
    // A step with empty bytes only lets time pass. In the last two cases it expires the unfinished
    // input at 600 ms, so the y one microsecond later is read as a plain key.
    std::vector<Step> steps;
    std::vector<KeyEvent> want;
  } kTimed[] = {
      {"esc then x soon is alt+x", {{"\x1b", 0}, {"x", 10000}}, {K(0x2D, 0)}},
      {"esc then x later is two keys", {{"\x1b", 0}, {"x", 60000}}, {K(0x01, 0x1B), K(0x2D, 'x')}},
      {"a sequence split by a short gap", {{"\x1b[", 0}, {"A", 20000}}, {K(0x48, 0)}},
      {"esc [ alone is alt+[", {{"\x1b[", 0}, {"", 60000}}, {K(0x1A, '[')}},
      {"an unfinished sequence is dropped", {{"\x1b[1;5", 0}, {"", 600000}, {"y", 600001}}, {K(0x15, 'y')}},
      {"an unfinished string is dropped", {{"\x1b]4;0;rgb", 0}, {"", 600000}, {"y", 600001}}, {K(0x15, 'y')}},
  };
  for (const TimedCase& c : kTimed) {
    KeyDecoder d;
    for (const Step& s : c.steps) d.Feed(s.bytes, s.at_us);
    // Nothing advances the clock after the last step, so that step must itself complete the events
    // a case expects.
    EXPECT_EQ(Describe(d.TakeEvents()), Describe(c.want)) << c.name;
  }
}

// Feeds 2000 chunks of 17 bytes, so chunk borders fall anywhere within a sequence. The events are
// taken and ignored each round; what counts is that the decoder comes to rest afterwards.
TEST(KeyDecoder, AnyByteStreamLeavesItReady) {
  // Garbage of every kind never leaves the decoder stuck or growing.
  uint32_t x = 12345;
  KeyDecoder d;
  uint64_t t = 0;
  for (int round = 0; round < 2000; ++round) {
    std::string chunk;
    for (int i = 0; i < 17; ++i) {
      // A linear congruential generator with a fixed seed, so a failure repeats exactly. The
      // unsigned product wraps by definition, and the top byte is used because the low bits of
      // such a generator repeat after short periods.
      x = x * 1103515245u + 12345u;
      chunk += static_cast<char>(x >> 24);
    }
    d.Feed(chunk, t);
    t += 700;
    (void)d.TakeEvents();
  }
  // The garbage may end inside a sequence or string, so the full sequence wait must pass before
  // the decoder can be expected to be idle.
  d.Tick(t + KeyDecoder::kSequenceWait_us);
  (void)d.TakeEvents();
  EXPECT_TRUE(d.Idle());
  // Enter at the same moment as the Tick must come out alone, which shows that no leftover byte
  // joins it.
  d.Feed("\r", t + KeyDecoder::kSequenceWait_us);
  EXPECT_EQ(Describe(d.TakeEvents()), Describe({K(0x1C, 0x0D)}));
}

// The byte parser alone: whole sequences and strings, their Alt prefix, and
// strings ended every way terminals end them.
TEST(InputParser, TokensOfEachKind) {
  using Kind = InputToken::Kind;
  // Takes alt last, unlike InputToken's own order, because few cases set it. Characters and
  // controls use the code, sequences and strings the text: "\x1b[1;5D" gives "1;5D", with the
  // introducer gone and the final byte kept.
  auto T = [](Kind k, char32_t code, std::string text = {}, bool alt = false) {
    return InputToken{k, code, alt, std::move(text)};
  };
  struct ParserCase {
    const char* name;
    std::string bytes;
    // Characters are Unicode code points at this level: the bytes C3 A9 give E9 here, while
    // KeyDecoder reports the CP437 code 82. An Esc in front of a sequence sets its alt flag, but
    // one that follows an open string ends that string, so the CSI after it has no alt.
    std::vector<InputToken> want;
  } kParserCases[] = {
      {"text and controls",
       "a\r\xc3\xa9",
       {T(Kind::kChar, 'a'), T(Kind::kControl, 0x0D), T(Kind::kChar, 0xE9)}},
      {"CSI whole", "\x1b[1;5D", {T(Kind::kCsi, 0, "1;5D")}},
      {"SS3", "\x1bOP", {T(Kind::kSs3, 0, "P")}},
      {"alt prefix on a sequence", "\x1b\x1b[A", {T(Kind::kCsi, 0, "A", true)}},
      {"alt prefix on a letter", "\x1bx", {T(Kind::kChar, 'x', {}, true)}},
      {"OSC with ST", "\x1b]4;0;rgb:00/00/00\x1b\\", {T(Kind::kOsc, 0, "4;0;rgb:00/00/00")}},
      {"OSC with BEL", "\x1b]11;rgb:00/00/00\x07", {T(Kind::kOsc, 0, "11;rgb:00/00/00")}},
      {"OSC with bare Esc before CSI",
       "\x1b]4;1;x\x1b\x1b[c",
       {T(Kind::kOsc, 0, "4;1;x"), T(Kind::kCsi, 0, "c")}},
      {"DCS", "\x1bP1$r2 q\x1b\\", {T(Kind::kDcs, 0, "1$r2 q")}},
      {"CAN cancels a string", "\x1b]4;0;rg\x18z", {T(Kind::kChar, 'z')}},
      {"Linux console F2", "\x1b[[B", {T(Kind::kLinuxF, 'B')}},
      {"lone Esc after its wait", "\x1b", {T(Kind::kEsc, 0x1B)}},
  };
  for (const ParserCase& c : kParserCases) {
    InputParser p;
    p.Feed(c.bytes, 0);
    // Lets the lone Esc become a token; the other cases are already complete when the bytes end.
    p.Tick(InputParser::kSequenceWait_us);
    EXPECT_EQ(p.TakeTokens(), c.want) << c.name;
    // Checked for each case, so a token that comes out right but leaves the parser in the middle
    // of something still fails.
    EXPECT_TRUE(p.Idle()) << c.name;
  }
}

}  // namespace

}  // namespace kolt
