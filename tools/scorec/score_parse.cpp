// Parsing: score lines into instruments, phrases, patterns and the order list.
#include <charconv>
#include <sstream>

#include "tools/scorec/score_internal.h"

namespace kolt::scorec::detail {

// The cast matters: isalpha and its relatives are undefined for a negative char, which a byte
// above 127 in a score can be.
bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// "c4", "f#3", "bb2": letter, optional sharp or flat, octave digit. Returns the
// length of the note at the front of text, 0 if there is none.
size_t ParseNoteHead(std::string_view text, int& note) {
  // Indexed by letter minus 'a', so a and b hold 9 and 11 because an octave starts at c. "f#3"
  // gives 5 + 1 + 12 * 3 = 42. In "bb2" the first b is the letter and the second the flat: 11 - 1
  // + 24 = 34. "cb0" comes out as -1, so a note can be negative.
  static constexpr int kSemitone[] = {9, 11, 0, 2, 4, 5, 7};  // a b c d e f g
  if (text.empty() || text[0] < 'a' || text[0] > 'g') return 0;
  int semitone = kSemitone[text[0] - 'a'];
  size_t i = 1;
  if (i < text.size() && (text[i] == '#' || text[i] == 'b')) {
    semitone += text[i] == '#' ? 1 : -1;
    ++i;
  }
  // Without an octave digit there is no note, which leaves words such as "bd" or "chorus" free to
  // be names. Just one digit is taken; anything after it is left for the caller. The output note
  // is written only on success.
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return 0;
  note = 12 * (text[i] - '0') + semitone;
  return i + 1;
}

// True when the front of the name is a note, even if more follows: "c4lead" counts too, because
// ParseWord would split it after "c4".
bool LooksLikeNote(std::string_view name) {
  int note = 0;
  return ParseNoteHead(name, note) != 0;
}

std::string NoteName(int note) {
  static constexpr const char* kNames[] = {"c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b"};
  // Division rounds down rather than towards zero, so the index into kNames stays within 0..11 for
  // negative notes. Note -1 gives octave -1 and index 11, "b-1". Flats come back as sharps: 34,
  // read from "bb2", prints as "a#2".
  int octave = note >= 0 ? note / 12 : (note - 11) / 12;
  return std::string(kNames[note - 12 * octave]) + std::to_string(octave);
}

// Accepts a whole decimal number within low..high, both included. from_chars skips no blanks and
// takes no leading '+', though it does take '-'.
int ParseNumber(std::string_view text, int line, std::string_view what, int low, int high) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Leftover characters, as in "12x", and values too big for an int end up here too, with the same
  // message as text that is no number.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty())
    Fail(line, std::string(what) + " wants a number, not \"" + std::string(text) + "\"");
  if (value < low || value > high)
    Fail(line, std::string(what) + " " + std::to_string(value) + " is out of range (" + std::to_string(low) +
                   ".." + std::to_string(high) + ")");
  return value;
}

// Everything after the head of a token: ":rows", "*repeat", "+semitones",
// "-semitones", "~rows" (delay), "/XX" (effect byte in hex) or "!bd" (a
// drum struck, effect 5x), in any order.
struct Suffix {
  // Optional values keep "not given" apart from zero: "+0" is a transpose that was given, and
  // ParseWord refuses it on a note just like "+3".
  std::optional<int> rows, repeat, transpose, effect, delay;
  bool drum = false;
};

// Each pass of the loop consumes one complete suffix and leaves i on the next one. The token is
// the full word, used only to quote it in messages.
Suffix ParseSuffix(std::string_view text, int line, std::string_view token) {
  Suffix s;
  size_t i = 0;
  // Returns the index just past the run of digits starting at from, or from itself when there is
  // none.
  auto digits = [&](size_t from) {
    size_t j = from;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
    return j;
  };
  while (i < text.size()) {
    char c = text[i];
    if (c == ':' || c == '*' || c == '+' || c == '-' || c == '~') {
      size_t end = digits(i + 1);
      if (end == i + 1) Fail(line, "\"" + std::string(token) + "\": '" + c + "' wants a number after it");
      int value = ParseNumber(text.substr(i + 1, end - i - 1), line, std::string("'") + c + "'", 0, 4096);
      // '+' and '-' share one slot, so "+5-2" is refused as given twice instead of being added up.
      std::optional<int>& slot = c == ':' ? s.rows : c == '*' ? s.repeat : c == '~' ? s.delay : s.transpose;
      if (slot) Fail(line, "\"" + std::string(token) + "\": '" + c + "' given twice");
      // Zero is refused only for rows and repeats; "+0" and "~0" pass.
      if ((c == ':' || c == '*') && value == 0)
        Fail(line, "\"" + std::string(token) + "\": '" + c + "0' makes nothing");
      slot = c == '-' ? -value : value;
      i = end;
    } else if (c == '!') {
      // '!' and '/' fill the same effect slot, so a note can carry a drum strike or an effect
      // byte, but not both.
      if (s.effect) Fail(line, "\"" + std::string(token) + "\": two effects");
      // The drum name runs through all name characters, so what follows it must start with a sign:
      // "!bd:4" reads as bd and then 4 rows.
      size_t end = i + 1;
      while (end < text.size() && IsNameChar(text[end])) ++end;
      int drum = DrumNumber(text.substr(i + 1, end - i - 1));
      if (drum == 0) Fail(line, "\"" + std::string(token) + "\": '!' wants a drum: bd, sd, tt, cy or hh");
      s.effect = kStrike | drum;
      s.drum = true;
      i = end;
    } else if (c == '/') {
      if (s.effect) Fail(line, "\"" + std::string(token) + "\": two effects");
      // The length test comes first so that the two digits are looked at only when they exist. For
      // "c4/5", i is 2 and 5 > 4 fails at once.
      if (i + 3 > text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
        Fail(line, "\"" + std::string(token) + "\": an effect is '/' and two hex digits");
      // Exactly two digits are used: "/1F" gives 31. A third digit is met by the next pass and
      // reported as unexpected.
      s.effect = std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16);
      i += 3;
    } else {
      Fail(line, "\"" + std::string(token) + "\": unexpected '" + std::string(1, c) + "'");
    }
  }
  return s;
}

// Appends to out, so the lines of a phrase or channel build up one token list. No token is ever
// empty, which lets the parsing functions read text[0] unchecked. "[c4 d4]*2|" becomes "[", "c4",
// "d4", "]*2", "|".
void Tokenize(std::string_view text, int line, std::vector<Token>& out) {
  size_t i = 0;
  auto isBracket = [](char c) { return c == '[' || c == ']' || c == '{' || c == '}' || c == '|'; };
  while (i < text.size()) {
    char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '[' || c == '{' || c == '|') {
      out.push_back({std::string(1, c), line});
      ++i;
    } else {
      // A closing bracket carries its suffix: "]*4", "}:16+5".
      size_t start = i++;
      // The first character was taken without a test, which lets ']' or '}' start a token. The
      // scan then stops at the next bracket, so "]]" gives two tokens.
      while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) && !isBracket(text[i]))
        ++i;
      out.push_back({std::string(text.substr(start, i - start)), line});
    }
  }
}

// Copies only what was written, leaving the other fields of the item as they were. The drum flag
// is or-ed because ParseWord may already have set it for a bare drum.
void ApplyCommonSuffix(Item& item, const Suffix& s) {
  if (s.repeat) item.repeat = *s.repeat;
  if (s.rows) item.rows = *s.rows;
  if (s.transpose) item.transpose = *s.transpose;
  if (s.effect) item.effect = *s.effect;
  if (s.delay) item.delay = *s.delay;
  item.drum = item.drum || s.drum;
}

void Forbid(bool present, int line, std::string_view token, std::string_view what) {
  if (present) Fail(line, "\"" + std::string(token) + "\": " + std::string(what));
}

std::vector<Item> ParseSequence(const std::vector<Token>& tokens, size_t& i, char close, int openLine);

// Reads the head of the word, then its suffix, then refuses suffixes that make no sense for that
// kind of item. Notes are tried before names, so a word starting like "c4" can never be a phrase.
Item ParseWord(const Token& t) {
  const std::string& w = t.text;
  Item item{Item::Kind::Rest};
  item.line = t.line;
  size_t head = 0;
  int note = 0;
  if (w[0] == '.') {
    item.kind = Item::Kind::Rest;
    head = 1;
  } else if (w[0] == '^') {
    item.kind = Item::Kind::KeyOff;
    head = 1;
  } else if (w[0] == '@') {
    item.kind = Item::Kind::Instrument;
    head = 1;
    while (head < w.size() && IsNameChar(w[head])) ++head;
    if (head == 1) Fail(t.line, "\"" + w + "\": '@' wants an instrument name");
    item.name = w.substr(1, head - 1);
  } else if ((head = ParseNoteHead(w, note)) != 0) {
    item.kind = Item::Kind::Note;
    item.note = note;
  } else if (IsNameStart(w[0])) {
    item.kind = Item::Kind::Ref;
    while (head < w.size() && IsNameChar(w[head])) ++head;
    item.name = w.substr(0, head);
    // DrumNumber gives 0 for a name that is no drum, and the word then stays a reference to a
    // phrase.
    if (int drum = DrumNumber(item.name)) {
      // A drum on its own is a row with nothing new but the strike.
      item.kind = Item::Kind::Rest;
      item.effect = kStrike | drum;
      item.drum = true;
    }
  } else {
    Fail(t.line, "\"" + w + "\" is not a note, rest (.), key off (^), instrument (@name) or phrase");
  }
  Suffix s = ParseSuffix(std::string_view(w).substr(head), t.line, w);
  switch (item.kind) {
    case Item::Kind::Rest:
      // A bare drum has put its effect in the item, where ParseSuffix cannot see it, so "bd/51" is
      // caught here. This has to run before ApplyCommonSuffix, which also sets item.drum for
      // ".!bd", where the effect is legal.
      Forbid(item.drum && s.effect.has_value(), t.line, w, "a drum is already the row's effect");
      [[fallthrough]];
    case Item::Kind::Note:
    case Item::Kind::KeyOff:
      Forbid(s.transpose.has_value(), t.line, w, "only phrases, groups and chords transpose");
      Forbid(s.delay.has_value(), t.line, w, "only phrases and groups are delayed with '~'");
      break;
    case Item::Kind::Instrument:
      Forbid(s.delay.has_value(), t.line, w, "only phrases and groups are delayed with '~'");
      Forbid(s.transpose.has_value(), t.line, w, "an instrument change does not transpose");
      Forbid(s.effect.has_value(), t.line, w, "an instrument change has no room for an effect");
      break;
    case Item::Kind::Ref:
      // Repeat, transpose and delay remain for a phrase, as in "verse*2+5~3".
      Forbid(s.rows.has_value(), t.line, w, "a phrase has its own length; repeat it with '*'");
      Forbid(s.effect.has_value(), t.line, w, "put the effect on a note inside the phrase");
      break;
    default: break;
  }
  ApplyCommonSuffix(item, s);
  return item;
}

// On entry i is just past the '{'; on return it is just past the closing token. A missing '}' is
// reported at the line of the '{', not at the end of the text.
Item ParseChord(const std::vector<Token>& tokens, size_t& i, int openLine) {
  Item item{Item::Kind::Chord};
  item.line = openLine;
  for (; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (t.text[0] == '}') {
      Suffix s = ParseSuffix(std::string_view(t.text).substr(1), t.line, t.text);
      Forbid(s.effect.has_value(), t.line, t.text, "a broken chord takes no effect");
      Forbid(s.delay.has_value(), t.line, t.text, "only phrases and groups are delayed with '~'");
      ApplyCommonSuffix(item, s);
      // Without ":rows" the chord lasts one row per note: "{c4 e4 g4}" takes 3 rows, "{c4 e4
      // g4}:16" takes 16.
      if (!s.rows) item.rows = static_cast<int>(item.chord.size());
      if (item.chord.empty()) Fail(openLine, "empty broken chord {}");
      ++i;
      return item;
    }
    int note = 0;
    // The note must fill the whole token. "c4:2" has a note of length 2 in a token of 4 and is
    // refused, and so are bars and nested brackets.
    if (ParseNoteHead(t.text, note) != t.text.size())
      Fail(t.line, "\"" + t.text + "\": a broken chord {...} holds plain notes only");
    item.chord.push_back(note);
  }
  Fail(openLine, "'{' without its '}'");
}

// Parses up to the bracket named by close, or to the end of the tokens when close is 0. The
// closing token is not consumed: i is left on it so that the caller can read its suffix.
std::vector<Item> ParseSequence(const std::vector<Token>& tokens, size_t& i, char close, int openLine) {
  std::vector<Item> items;
  while (i < tokens.size()) {
    const Token& t = tokens[i];
    char c = t.text[0];
    if (c == ']' || c == '}') {
      // At the top level close is 0 and matches no bracket, so a stray ']' fails here. A '}' fails
      // at any level, since ParseChord consumes the ones that belong to a chord.
      if (c != close) Fail(t.line, std::string("unexpected '") + c + "'");
      return items;
    }
    // Step past the token before descending, so that the nested call or ParseChord starts on the
    // first token inside the bracket.
    ++i;
    if (c == '[') {
      Item group{Item::Kind::Group};
      group.line = t.line;
      group.children = ParseSequence(tokens, i, ']', t.line);
      // The nested call returns only when i is on a ']' token, so this index is valid. The
      // increment moves past it.
      const Token& end = tokens[i++];
      Suffix s = ParseSuffix(std::string_view(end.text).substr(1), end.line, end.text);
      Forbid(s.rows.has_value(), end.line, end.text, "a group has its own length; repeat it with '*'");
      Forbid(s.effect.has_value(), end.line, end.text, "put the effect on a note inside the group");
      ApplyCommonSuffix(group, s);
      items.push_back(std::move(group));
    } else if (c == '{') {
      items.push_back(ParseChord(tokens, i, t.line));
    } else if (c == '|') {
      Item bar{Item::Kind::Bar};
      bar.line = t.line;
      items.push_back(bar);
    } else {
      items.push_back(ParseWord(t));
    }
  }
  // Running out of tokens is the normal end at the top level, but inside a group it means the
  // bracket was never closed.
  if (close != 0)
    Fail(openLine, std::string("'") + (close == ']' ? '[' : '{') + "' without its '" + close + "'");
  return items;
}

// Works on the tokens collected from all lines of a body, so a group may open on one line and
// close on a later one. Each token brings its own line number for messages.
std::vector<Item> ParseTokens(const std::vector<Token>& tokens) {
  size_t i = 0;
  return ParseSequence(tokens, i, 0, 0);
}

void Compiler::Error(int line, const std::string& message) {
  errors_.push_back(file_ + ":" + std::to_string(line) + ": " + message);
}

std::string Compiler::StripComment(std::string_view line) {
  // '#' opens a comment only at the start of a word, so "c#4" stays a note.
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '#' && (i == 0 || std::isspace(static_cast<unsigned char>(line[i - 1]))))
      return std::string(line.substr(0, i));
  }
  return std::string(line);
}

// Splits at any run of whitespace. This also drops the carriage return that Parse leaves at the
// end of a line from a CRLF file.
std::vector<std::string> Compiler::Words(std::string_view text) {
  std::vector<std::string> words;
  std::istringstream in{std::string(text)};
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// A fault ends only the line it is in: the exception is turned into an entry in errors_ and
// reading goes on, so one run can report faults from many lines. Within a line only the first
// fault is reported.
void Compiler::Parse(std::string_view source) {
  int lineNo = 0;
  size_t pos = 0;
  while (pos <= source.size()) {
    size_t end = source.find('\n', pos);
    if (end == std::string_view::npos) end = source.size();
    std::string line = StripComment(source.substr(pos, end - pos));
    ++lineNo;
    pos = end + 1;
    try {
      ParseLine(line, lineNo);
    } catch (const ScoreError& e) {
      Error(e.line, e.message);
    }
    if (end == source.size()) break;
  }
}

// Refuses names that could not be used later. ParseWord would take "e2bass" for a note and "bd"
// for a drum, and ParseLine would take a body line starting with a keyword for a new statement.
void Compiler::CheckNewName(const std::string& name, int line, std::string_view what) {
  if (name.empty() || !IsNameStart(name[0]) || !std::all_of(name.begin(), name.end(), IsNameChar))
    Fail(line, std::string(what) + " name \"" + name + "\" should be letters, digits and _");
  if (LooksLikeNote(name)) Fail(line, std::string(what) + " name \"" + name + "\" reads as a note");
  if (kKeywords.count(name) || DrumNumber(name))
    Fail(line, std::string(what) + " name \"" + name + "\" is a keyword");
}

void Compiler::ParseLine(const std::string& line, int lineNo) {
  std::vector<std::string> words = Words(line);
  if (words.empty()) return;
  const std::string& key = words[0];
  if (kKeywords.count(key)) {
    // Any keyword ends the current block, even a one-line setting such as "speed". ParseKeyword
    // opens a new block where the keyword has a body.
    block_ = Block::None;
    ParseKeyword(key, words, line, lineNo);
    return;
  }
  switch (block_) {
    case Block::Instrument: ParseOperatorLine(words, lineNo); return;
    // Takes the raw line, not the words, because brackets need no blanks around them. back()
    // exists here: block_ becomes Phrase only after a phrase has been added.
    case Block::Phrase: Tokenize(line, lineNo, phrases_.back().tokens); return;
    case Block::Pattern: ParseChannelLine(line, words, lineNo); return;
    case Block::Order: AddOrder(words, 0, lineNo); return;
    case Block::None: break;
  }
  Fail(lineNo, "\"" + key +
                   "\" outside any block; expected one of patterns, speed, groove, bar, rhythm, "
                   "instrument, phrase, pattern, order, loop");
}

void Compiler::ParseKeyword(const std::string& key, const std::vector<std::string>& words,
                            const std::string& line, int lineNo) {
  // The count includes the keyword itself, so wantCount(2) asks for one value and says so in the
  // message.
  auto wantCount = [&](size_t n) {
    if (words.size() != n) Fail(lineNo, "\"" + key + "\" takes " + std::to_string(n - 1) + " value(s)");
  };
  if (key == "patterns") {
    wantCount(2);
    expectedPatterns_ = ParseNumber(words[1], lineNo, "patterns", 1, 127);
    expectedPatternsLine_ = lineNo;
  } else if (key == "speed") {
    wantCount(2);
    // A speed is a groove cycle of one row. It replaces an earlier speed or groove, so the last
    // one given holds.
    groove_ = {ParseNumber(words[1], lineNo, "speed", 1, 16)};
  } else if (key == "groove") {
    if (words.size() < 2) Fail(lineNo, "\"groove\" wants ticks per row, one value per row of the cycle");
    groove_.clear();
    for (size_t i = 1; i < words.size(); ++i)
      groove_.push_back(ParseNumber(words[i], lineNo, "groove", 1, 16));
    // The cycle has to fit a pattern a whole number of times: 4 values pass, 3 do not. The size is
    // not zero here, since a line without values has already failed.
    if (kRows % groove_.size() != 0) Fail(lineNo, "a groove cycle must divide the 64 rows of a pattern");
  } else if (key == "rhythm") {
    wantCount(1);
    rhythm_ = true;
  } else if (key == "bar") {
    wantCount(2);
    barRows_ = ParseNumber(words[1], lineNo, "bar", 1, kRows);
  } else if (key == "instrument") {
    ParseInstrumentHeader(words, lineNo);
  } else if (key == "phrase") {
    if (words.size() < 2) Fail(lineNo, "\"phrase\" wants a name");
    // The phrase is added and its block opened before the name is checked. With a bad name, the
    // lines below are still collected as its body instead of each being reported as outside any
    // block.
    phrases_.push_back({words[1], lineNo, {}, {}});
    block_ = Block::Phrase;
    CheckNewName(words[1], lineNo, "phrase");
    // The search starts after the keyword, since the name may also occur inside it. For "phrase as
    // c4" a search from 0 would find the "as" in "phrase"; this one finds index 7, and the notes
    // start at 9.
    size_t at = line.find(words[1], line.find(key) + key.size()) + words[1].size();
    Tokenize(std::string_view(line).substr(at), lineNo, phrases_.back().tokens);
  } else if (key == "pattern") {
    ParsePatternHeader(words, lineNo);
  } else if (key == "order") {
    block_ = Block::Order;
    AddOrder(words, 1, lineNo);
  } else if (key == "loop") {
    wantCount(2);
    // Unlike speed or groove, a repeated loop is an error and the first one stays.
    if (loop_) Fail(lineNo, "a second \"loop\"");
    loop_ = Token{words[1], lineNo};
  }
}

void Compiler::ParseInstrumentHeader(const std::vector<std::string>& words, int lineNo) {
  if (words.size() < 3) Fail(lineNo, "\"instrument\" wants a number (1-128) and a name");
  // Entered first, so the operator lines below a faulty header are still
  // read as operator lines and report their own faults.
  block_ = Block::Instrument;
  instruments_.emplace_back();
  Instrument& ins = instruments_.back();
  ins.name = words[2];
  ins.line = lineNo;
  ins.number = ParseNumber(words[1], lineNo, "instrument number", 1, static_cast<int>(kInstrumentCount));
  CheckNewName(ins.name, lineNo, "instrument");
  // Settings may come in any order, and a later one overrides an earlier one. The first unknown
  // setting ends the line, with the settings before it already stored.
  for (size_t i = 3; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "fm") {
      ins.additive = false;
    } else if (w == "add") {
      ins.additive = true;
    } else if (w.rfind("fb=", 0) == 0) {
      // The range check comes before the cast, so the value fits in 8 bits. "fb=" with nothing
      // after it fails as not being a number.
      ins.feedback = static_cast<uint8_t>(ParseNumber(w.substr(3), lineNo, "fb", 0, 7));
    } else if (w.rfind("fine=", 0) == 0) {
      ins.fine = static_cast<uint8_t>(ParseNumber(w.substr(5), lineNo, "fine", 0, 15));
    } else {
      Fail(lineNo, "instrument setting \"" + w + "\" unknown; expected fb=0-7, fm, add, fine=0-15");
    }
  }
}

void Compiler::ParseOperatorLine(const std::vector<std::string>& words, int lineNo) {
  Instrument& ins = instruments_.back();
  const std::string& which = words[0];
  Operator* op = nullptr;
  bool* have = nullptr;
  if (which == "mod" || which == "modulator") {
    op = &ins.mod;
    have = &ins.haveMod;
  } else if (which == "car" || which == "carrier") {
    op = &ins.car;
    have = &ins.haveCar;
  } else {
    Fail(lineNo, "in an instrument a line starts with mod or car, not \"" + which + "\"");
  }
  // The long and short spellings share one flag, so "mod" followed by "modulator" is a second
  // line. The flag is set before the settings are read, so a line with a faulty setting still
  // counts as given.
  if (*have) Fail(lineNo, "instrument " + ins.name + " has a second " + which + " line");
  *have = true;
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    size_t eq = w.find('=');
    // A word without '=' can only be a flag. With one, the first '=' splits the word, so any
    // further '=' lands in the value and fails as a number.
    if (eq == std::string::npos) {
      if (w == "am")
        op->am = true;
      else if (w == "vib")
        op->vib = true;
      else if (w == "sus")
        op->sus = true;
      else if (w == "ksr")
        op->ksr = true;
      else
        Fail(lineNo, "operator flag \"" + w + "\" unknown; expected am, vib, sus, ksr or key=value");
      continue;
    }
    std::string name = w.substr(0, eq);
    std::string value = w.substr(eq + 1);
    // One row per setting: its name, the Operator member it fills and its highest value. A new
    // 8-bit setting needs only a row here and its name in the message below.
    struct Field {
      const char* name;
      uint8_t Operator::*slot;
      int high;
    };
    static constexpr Field kFields[] = {{"mult", &Operator::mult, 15}, {"tl", &Operator::tl, 63},
                                        {"ksl", &Operator::ksl, 3},    {"ar", &Operator::ar, 15},
                                        {"dr", &Operator::dr, 15},     {"sl", &Operator::sl, 15},
                                        {"rr", &Operator::rr, 15},     {"wave", &Operator::wave, 3}};
    const Field* field = nullptr;
    for (const Field& f : kFields)
      if (name == f.name) field = &f;
    if (!field)
      Fail(lineNo, "operator value \"" + name + "\" unknown; expected mult, tl, ksl, ar, dr, sl, rr, wave");
    // For "tl=63" the row for tl gives the member and the range 0..63, so 63 is stored and 64
    // would fail. No upper limit in the table exceeds 255, so the cast loses nothing.
    op->*(field->slot) = static_cast<uint8_t>(ParseNumber(value, lineNo, name, 0, field->high));
  }
}

void Compiler::ParsePatternHeader(const std::vector<std::string>& words, int lineNo) {
  if (words.size() < 2) Fail(lineNo, "\"pattern\" wants a name");
  // Opened before the name and settings are checked, so that channel lines below a faulty header
  // are still read as channel lines.
  block_ = Block::Pattern;
  patterns_.emplace_back();
  PatternDef& p = patterns_.back();
  p.name = words[1];
  p.line = lineNo;
  CheckNewName(p.name, lineNo, "pattern");
  for (size_t i = 2; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w.rfind("speed=", 0) == 0) {
      p.groove = {ParseNumber(w.substr(6), lineNo, "speed", 1, 16)};
    } else if (w.rfind("groove=", 0) == 0) {
      std::string list = w.substr(7);
      // The "<=" gives a trailing comma one more pass: for "6," start becomes 2, equal to the
      // size, and the empty piece is refused by ParseNumber. It also makes an empty list fail, so
      // the division below never sees a size of 0.
      for (size_t start = 0; start <= list.size();) {
        // The last value has no comma after it; min turns npos into the end of the list.
        size_t comma = std::min(list.find(',', start), list.size());
        p.groove.push_back(ParseNumber(list.substr(start, comma - start), lineNo, "groove", 1, 16));
        start = comma + 1;
      }
      if (kRows % p.groove.size() != 0) Fail(lineNo, "a groove cycle must divide the 64 rows of a pattern");
    } else {
      Fail(lineNo, "pattern setting \"" + w + "\" unknown; expected speed=N or groove=N,N,...");
    }
  }
}

void Compiler::ParseChannelLine(const std::string& line, const std::vector<std::string>& words, int lineNo) {
  PatternDef& p = patterns_.back();
  // Channels count from 1 in the score and from 0 in the arrays.
  int channel = ParseNumber(words[0], lineNo, "channel", 1, kChannels) - 1;
  // Several lines may feed one channel, and their tokens are joined in order. Only the first of
  // these lines is remembered.
  if (!p.used[channel]) p.channelLine[channel] = lineNo;
  p.used[channel] = true;
  // Only blanks can stand before the first word, so the first match is the channel number itself
  // and the text after it holds the notes.
  size_t at = line.find(words[0]) + words[0].size();
  Tokenize(std::string_view(line).substr(at), lineNo, p.tokens[channel]);
}

// The "order" line passes from = 1 to skip its keyword, and continuation lines pass 0. Entries are
// appended, so a second "order" line extends the list.
void Compiler::AddOrder(const std::vector<std::string>& words, size_t from, int lineNo) {
  for (size_t i = from; i < words.size(); ++i) order_.push_back({words[i], lineNo});
}

}  // namespace kolt::scorec::detail
