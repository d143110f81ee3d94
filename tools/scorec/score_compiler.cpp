#include "tools/scorec/score_compiler.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

namespace kolt::scorec {
namespace {

struct ScoreError {
  int line;
  std::string message;
};

[[noreturn]] void Fail(int line, std::string message) { throw ScoreError{line, std::move(message)}; }

struct Token {
  std::string text;
  int line;
};

// ---- instruments ---------------------------------------------------------

struct Operator {
  uint8_t mult = 0, tl = 0, ksl = 0, ar = 0, dr = 0, sl = 0, rr = 0, wave = 0;
  bool am = false, vib = false, sus = false, ksr = false;

  // 20h-35h: AM, vibrato, sustained envelope, key scale rate, multiplier.
  uint8_t Reg20() const {
    return static_cast<uint8_t>((am ? 0x80 : 0) | (vib ? 0x40 : 0) | (sus ? 0x20 : 0) | (ksr ? 0x10 : 0) |
                                mult);
  }
  uint8_t Reg40() const { return static_cast<uint8_t>(ksl << 6 | tl); }
  uint8_t Reg60() const { return static_cast<uint8_t>(ar << 4 | dr); }
  uint8_t Reg80() const { return static_cast<uint8_t>(sl << 4 | rr); }
};

struct Instrument {
  int number = 0;  // 1-128 as the musician counts; stored at number - 1
  std::string name;
  int line = 0;
  Operator mod, car;
  uint8_t feedback = 0, fine = 0;
  bool additive = false;
  bool haveMod = false, haveCar = false;

  // Carrier then modulator for each register, as the module stores them.
  std::array<uint8_t, kInstrumentBytes> Bytes() const {
    return {car.Reg20(), mod.Reg20(), car.Reg40(),
            mod.Reg40(), car.Reg60(), mod.Reg60(),
            car.Reg80(), mod.Reg80(), static_cast<uint8_t>(feedback << 1 | (additive ? 1 : 0)),
            car.wave,    mod.wave,    static_cast<uint8_t>(fine << 4)};
  }
};

// ---- sequences -----------------------------------------------------------

struct Item {
  enum class Kind { Note, Rest, KeyOff, Instrument, Chord, Group, Ref, Bar };
  Kind kind;
  int line = 0;
  int note = 0;      // Note: pitch number, 12 * octave + semitone, c4 = 48
  std::string name;  // Ref: phrase; Instrument: instrument
  std::vector<int> chord;
  std::vector<Item> children;
  int rows = 1;
  int repeat = 1;
  int transpose = 0;
  int effect = -1;    // -1: none
  int delay = 0;      // Group, Ref: rows of silence before, as many cut off the end
  bool drum = false;  // its effect strikes a rhythm-mode drum
};

struct Phrase {
  std::string name;
  int line = 0;
  std::vector<Token> tokens;
  std::vector<Item> items;
};

struct PatternDef {
  std::string name;
  int line = 0;
  std::vector<int> groove;  // empty: the tune's
  std::array<std::vector<Token>, kChannels> tokens;
  std::array<bool, kChannels> used{};
  std::array<int, kChannels> channelLine{};
};

struct Cell {
  uint8_t note = kNoteEmpty;
  uint8_t effect = 0;
};
using PatternCells = std::array<std::array<Cell, kChannels>, kRows>;

constexpr size_t kExpansionLimit = 16 * kRows;
constexpr int kLowestNote = 1;    // c#0: the player's first note
constexpr int kHighestNote = 96;  // c8: its last

const std::set<std::string, std::less<>> kKeywords = {"patterns",   "speed",  "groove",  "bar",   "rhythm",
                                                      "instrument", "phrase", "pattern", "order", "loop"};

// Rhythm-mode drums, struck by effect 5x: bass drum, snare, tom-tom, cymbal,
// hi-hat.
constexpr const char* kDrums[] = {"bd", "sd", "tt", "cy", "hh"};
constexpr uint8_t kStrike = 0x50;
constexpr uint8_t kBassDrum = 0x51;
constexpr uint8_t kTomTom = 0x53;

int DrumNumber(std::string_view name) {
  for (int i = 0; i < 5; ++i)
    if (name == kDrums[i]) return i + 1;
  return 0;
}

bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// "c4", "f#3", "bb2": letter, optional sharp or flat, octave digit. Returns the
// length of the note at the front of text, 0 if there is none.
size_t ParseNoteHead(std::string_view text, int& note) {
  static constexpr int kSemitone[] = {9, 11, 0, 2, 4, 5, 7};  // a b c d e f g
  if (text.empty() || text[0] < 'a' || text[0] > 'g') return 0;
  int semitone = kSemitone[text[0] - 'a'];
  size_t i = 1;
  if (i < text.size() && (text[i] == '#' || text[i] == 'b')) {
    semitone += text[i] == '#' ? 1 : -1;
    ++i;
  }
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return 0;
  note = 12 * (text[i] - '0') + semitone;
  return i + 1;
}

bool LooksLikeNote(std::string_view name) {
  int note = 0;
  return ParseNoteHead(name, note) != 0;
}

std::string NoteName(int note) {
  static constexpr const char* kNames[] = {"c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b"};
  int octave = note >= 0 ? note / 12 : (note - 11) / 12;
  return std::string(kNames[note - 12 * octave]) + std::to_string(octave);
}

int ParseNumber(std::string_view text, int line, std::string_view what, int low, int high) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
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
  std::optional<int> rows, repeat, transpose, effect, delay;
  bool drum = false;
};

Suffix ParseSuffix(std::string_view text, int line, std::string_view token) {
  Suffix s;
  size_t i = 0;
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
      std::optional<int>& slot = c == ':' ? s.rows : c == '*' ? s.repeat : c == '~' ? s.delay : s.transpose;
      if (slot) Fail(line, "\"" + std::string(token) + "\": '" + c + "' given twice");
      if ((c == ':' || c == '*') && value == 0)
        Fail(line, "\"" + std::string(token) + "\": '" + c + "0' makes nothing");
      slot = c == '-' ? -value : value;
      i = end;
    } else if (c == '!') {
      if (s.effect) Fail(line, "\"" + std::string(token) + "\": two effects");
      size_t end = i + 1;
      while (end < text.size() && IsNameChar(text[end])) ++end;
      int drum = DrumNumber(text.substr(i + 1, end - i - 1));
      if (drum == 0) Fail(line, "\"" + std::string(token) + "\": '!' wants a drum: bd, sd, tt, cy or hh");
      s.effect = kStrike | drum;
      s.drum = true;
      i = end;
    } else if (c == '/') {
      if (s.effect) Fail(line, "\"" + std::string(token) + "\": two effects");
      if (i + 3 > text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
        Fail(line, "\"" + std::string(token) + "\": an effect is '/' and two hex digits");
      s.effect = std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16);
      i += 3;
    } else {
      Fail(line, "\"" + std::string(token) + "\": unexpected '" + std::string(1, c) + "'");
    }
  }
  return s;
}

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
      while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) && !isBracket(text[i]))
        ++i;
      out.push_back({std::string(text.substr(start, i - start)), line});
    }
  }
}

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
      Forbid(s.rows.has_value(), t.line, w, "a phrase has its own length; repeat it with '*'");
      Forbid(s.effect.has_value(), t.line, w, "put the effect on a note inside the phrase");
      break;
    default: break;
  }
  ApplyCommonSuffix(item, s);
  return item;
}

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
      if (!s.rows) item.rows = static_cast<int>(item.chord.size());
      if (item.chord.empty()) Fail(openLine, "empty broken chord {}");
      ++i;
      return item;
    }
    int note = 0;
    if (ParseNoteHead(t.text, note) != t.text.size())
      Fail(t.line, "\"" + t.text + "\": a broken chord {...} holds plain notes only");
    item.chord.push_back(note);
  }
  Fail(openLine, "'{' without its '}'");
}

std::vector<Item> ParseSequence(const std::vector<Token>& tokens, size_t& i, char close, int openLine) {
  std::vector<Item> items;
  while (i < tokens.size()) {
    const Token& t = tokens[i];
    char c = t.text[0];
    if (c == ']' || c == '}') {
      if (c != close) Fail(t.line, std::string("unexpected '") + c + "'");
      return items;
    }
    ++i;
    if (c == '[') {
      Item group{Item::Kind::Group};
      group.line = t.line;
      group.children = ParseSequence(tokens, i, ']', t.line);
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
  if (close != 0)
    Fail(openLine, std::string("'") + (close == ']' ? '[' : '{') + "' without its '" + close + "'");
  return items;
}

std::vector<Item> ParseTokens(const std::vector<Token>& tokens) {
  size_t i = 0;
  return ParseSequence(tokens, i, 0, 0);
}

// ---- the whole score -----------------------------------------------------

class Compiler {
 public:
  explicit Compiler(std::string_view fileName) : file_(fileName) {}

  Compiled Run(std::string_view source) {
    Parse(source);
    Compiled result;
    if (errors_.empty()) Assemble(result);
    result.errors = errors_;
    if (!result.errors.empty()) result.module.clear();
    return result;
  }

 private:
  enum class Block { None, Instrument, Phrase, Pattern, Order };

  void Error(int line, const std::string& message) {
    errors_.push_back(file_ + ":" + std::to_string(line) + ": " + message);
  }

  static std::string StripComment(std::string_view line) {
    // '#' opens a comment only at the start of a word, so "c#4" stays a note.
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '#' && (i == 0 || std::isspace(static_cast<unsigned char>(line[i - 1]))))
        return std::string(line.substr(0, i));
    }
    return std::string(line);
  }

  static std::vector<std::string> Words(std::string_view text) {
    std::vector<std::string> words;
    std::istringstream in{std::string(text)};
    for (std::string w; in >> w;) words.push_back(w);
    return words;
  }

  void Parse(std::string_view source) {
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

  void CheckNewName(const std::string& name, int line, std::string_view what) {
    if (name.empty() || !IsNameStart(name[0]) || !std::all_of(name.begin(), name.end(), IsNameChar))
      Fail(line, std::string(what) + " name \"" + name + "\" should be letters, digits and _");
    if (LooksLikeNote(name)) Fail(line, std::string(what) + " name \"" + name + "\" reads as a note");
    if (kKeywords.count(name) || DrumNumber(name))
      Fail(line, std::string(what) + " name \"" + name + "\" is a keyword");
  }

  void ParseLine(const std::string& line, int lineNo) {
    std::vector<std::string> words = Words(line);
    if (words.empty()) return;
    const std::string& key = words[0];
    if (kKeywords.count(key)) {
      block_ = Block::None;
      ParseKeyword(key, words, line, lineNo);
      return;
    }
    switch (block_) {
      case Block::Instrument: ParseOperatorLine(words, lineNo); return;
      case Block::Phrase: Tokenize(line, lineNo, phrases_.back().tokens); return;
      case Block::Pattern: ParseChannelLine(line, words, lineNo); return;
      case Block::Order: AddOrder(words, 0, lineNo); return;
      case Block::None: break;
    }
    Fail(lineNo, "\"" + key +
                     "\" outside any block; expected one of patterns, speed, groove, bar, rhythm, "
                     "instrument, phrase, pattern, order, loop");
  }

  void ParseKeyword(const std::string& key, const std::vector<std::string>& words, const std::string& line,
                    int lineNo) {
    auto wantCount = [&](size_t n) {
      if (words.size() != n) Fail(lineNo, "\"" + key + "\" takes " + std::to_string(n - 1) + " value(s)");
    };
    if (key == "patterns") {
      wantCount(2);
      expectedPatterns_ = ParseNumber(words[1], lineNo, "patterns", 1, 127);
      expectedPatternsLine_ = lineNo;
    } else if (key == "speed") {
      wantCount(2);
      groove_ = {ParseNumber(words[1], lineNo, "speed", 1, 16)};
    } else if (key == "groove") {
      if (words.size() < 2) Fail(lineNo, "\"groove\" wants ticks per row, one value per row of the cycle");
      groove_.clear();
      for (size_t i = 1; i < words.size(); ++i)
        groove_.push_back(ParseNumber(words[i], lineNo, "groove", 1, 16));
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
      phrases_.push_back({words[1], lineNo, {}, {}});
      block_ = Block::Phrase;
      CheckNewName(words[1], lineNo, "phrase");
      size_t at = line.find(words[1], line.find(key) + key.size()) + words[1].size();
      Tokenize(std::string_view(line).substr(at), lineNo, phrases_.back().tokens);
    } else if (key == "pattern") {
      ParsePatternHeader(words, lineNo);
    } else if (key == "order") {
      block_ = Block::Order;
      AddOrder(words, 1, lineNo);
    } else if (key == "loop") {
      wantCount(2);
      if (loop_) Fail(lineNo, "a second \"loop\"");
      loop_ = Token{words[1], lineNo};
    }
  }

  void ParseInstrumentHeader(const std::vector<std::string>& words, int lineNo) {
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
    for (size_t i = 3; i < words.size(); ++i) {
      const std::string& w = words[i];
      if (w == "fm") {
        ins.additive = false;
      } else if (w == "add") {
        ins.additive = true;
      } else if (w.rfind("fb=", 0) == 0) {
        ins.feedback = static_cast<uint8_t>(ParseNumber(w.substr(3), lineNo, "fb", 0, 7));
      } else if (w.rfind("fine=", 0) == 0) {
        ins.fine = static_cast<uint8_t>(ParseNumber(w.substr(5), lineNo, "fine", 0, 15));
      } else {
        Fail(lineNo, "instrument setting \"" + w + "\" unknown; expected fb=0-7, fm, add, fine=0-15");
      }
    }
  }

  void ParseOperatorLine(const std::vector<std::string>& words, int lineNo) {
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
    if (*have) Fail(lineNo, "instrument " + ins.name + " has a second " + which + " line");
    *have = true;
    for (size_t i = 1; i < words.size(); ++i) {
      const std::string& w = words[i];
      size_t eq = w.find('=');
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
      op->*(field->slot) = static_cast<uint8_t>(ParseNumber(value, lineNo, name, 0, field->high));
    }
  }

  void ParsePatternHeader(const std::vector<std::string>& words, int lineNo) {
    if (words.size() < 2) Fail(lineNo, "\"pattern\" wants a name");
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
        for (size_t start = 0; start <= list.size();) {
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

  void ParseChannelLine(const std::string& line, const std::vector<std::string>& words, int lineNo) {
    PatternDef& p = patterns_.back();
    int channel = ParseNumber(words[0], lineNo, "channel", 1, kChannels) - 1;
    if (!p.used[channel]) p.channelLine[channel] = lineNo;
    p.used[channel] = true;
    size_t at = line.find(words[0]) + words[0].size();
    Tokenize(std::string_view(line).substr(at), lineNo, p.tokens[channel]);
  }

  void AddOrder(const std::vector<std::string>& words, size_t from, int lineNo) {
    for (size_t i = from; i < words.size(); ++i) order_.push_back({words[i], lineNo});
  }

  // ---- assembly ----------------------------------------------------------

  struct Context {
    std::string where;  // "pattern X, channel N"
    std::vector<std::string> phraseStack;
  };

  void Expand(const std::vector<Item>& items, int transpose, size_t base, std::vector<Cell>& out,
              Context& ctx) {
    for (const Item& item : items) ExpandRepeated(item, transpose, base, out, ctx);
  }

  uint8_t NoteByte(int note, int transpose, int line, const Context& ctx) {
    int value = note + transpose;
    if (value < kLowestNote || value > kHighestNote) {
      std::string msg = "note " + NoteName(note);
      if (transpose != 0) msg += " transposed by " + std::to_string(transpose) + " to " + NoteName(value);
      Fail(line, msg + " is outside c#0..c8 (" + ctx.where + ")");
    }
    // The player's table plays note byte n a shade under the concert pitch
    // one semitone above octave (n-1)/12, semitone (n-1)%12; so pitch number
    // n, counted from c0, is byte n.
    return static_cast<uint8_t>(value);
  }

  void PushHeld(std::vector<Cell>& out, Cell first, int rows) {
    out.push_back(first);
    out.insert(out.end(), static_cast<size_t>(rows - 1), Cell{});
  }

  // A delayed item is an echo: it sounds `delay` rows late within its own
  // length, so whatever it would play in its last rows is cut off.
  void ExpandRepeated(const Item& item, int transpose, size_t base, std::vector<Cell>& out, Context& ctx) {
    size_t start = out.size();
    for (int r = 0; r < item.repeat; ++r) {
      ExpandOne(item, transpose, base, out, ctx);
      // Nested repeats multiply; stop long before they could eat the memory.
      if (out.size() > kExpansionLimit)
        Fail(item.line, ctx.where + " runs past " + std::to_string(kExpansionLimit) + " rows");
    }
    if (item.delay == 0) return;
    size_t length = out.size() - start;
    size_t shift = std::min(static_cast<size_t>(item.delay), length);
    out.insert(out.begin() + static_cast<ptrdiff_t>(start), shift, Cell{});
    out.resize(start + length);
  }

  void ExpandOne(const Item& item, int transpose, size_t base, std::vector<Cell>& out, Context& ctx) {
    if (item.drum && !rhythm_) Fail(item.line, "drums play in rhythm mode: add \"rhythm\" to the score");
    uint8_t effect = item.effect < 0 ? 0 : static_cast<uint8_t>(item.effect);
    switch (item.kind) {
      case Item::Kind::Note:
        PushHeld(out, {NoteByte(item.note, transpose, item.line, ctx), effect}, item.rows);
        break;
      case Item::Kind::Rest: PushHeld(out, {kNoteEmpty, effect}, item.rows); break;
      case Item::Kind::KeyOff: PushHeld(out, {kNoteKeyOff, effect}, item.rows); break;
      case Item::Kind::Instrument: {
        auto it = instrumentIndex_.find(item.name);
        if (it == instrumentIndex_.end()) Fail(item.line, "no instrument named \"" + item.name + "\"");
        PushHeld(out, {kNoteInstrument, static_cast<uint8_t>(it->second - 1)}, item.rows);
        break;
      }
      case Item::Kind::Chord:
        for (int r = 0; r < item.rows; ++r) {
          int note = item.chord[static_cast<size_t>(r) % item.chord.size()];
          out.push_back({NoteByte(note, transpose + item.transpose, item.line, ctx), 0});
        }
        break;
      case Item::Kind::Group: Expand(item.children, transpose + item.transpose, base, out, ctx); break;
      case Item::Kind::Ref: {
        auto it = phraseIndex_.find(item.name);
        if (it == phraseIndex_.end()) Fail(item.line, "no phrase named \"" + item.name + "\"");
        if (std::find(ctx.phraseStack.begin(), ctx.phraseStack.end(), item.name) != ctx.phraseStack.end())
          Fail(item.line, "phrase \"" + item.name + "\" plays itself");
        ctx.phraseStack.push_back(item.name);
        Expand(phrases_[it->second].items, transpose + item.transpose, out.size(), out, ctx);
        ctx.phraseStack.pop_back();
        break;
      }
      case Item::Kind::Bar:
        if ((out.size() - base) % static_cast<size_t>(barRows_) != 0)
          Fail(item.line, "bar line after " + std::to_string(out.size() - base) +
                              " rows, not a multiple of " + std::to_string(barRows_) + " (" + ctx.where +
                              ")");
        break;
    }
  }

  bool CollectNames() {
    bool ok = true;
    std::set<int> numbers;
    for (const Instrument& ins : instruments_) {
      if (!numbers.insert(ins.number).second) {
        Error(ins.line, "instrument number " + std::to_string(ins.number) + " used twice");
        ok = false;
      }
      if (!instrumentIndex_.emplace(ins.name, ins.number).second) {
        Error(ins.line, "instrument name \"" + ins.name + "\" used twice");
        ok = false;
      }
      if (!ins.haveMod || !ins.haveCar) {
        Error(ins.line, "instrument " + ins.name + " wants both a mod and a car line");
        ok = false;
      }
    }
    for (size_t i = 0; i < phrases_.size(); ++i) {
      if (!phraseIndex_.emplace(phrases_[i].name, i).second) {
        Error(phrases_[i].line, "phrase name \"" + phrases_[i].name + "\" used twice");
        ok = false;
      }
      try {
        phrases_[i].items = ParseTokens(phrases_[i].tokens);
      } catch (const ScoreError& e) {
        Error(e.line, e.message);
        ok = false;
      }
    }
    for (size_t i = 0; i < patterns_.size(); ++i) {
      if (!patternIndex_.emplace(patterns_[i].name, i).second || phraseIndex_.count(patterns_[i].name)) {
        Error(patterns_[i].line, "pattern name \"" + patterns_[i].name + "\" used twice");
        ok = false;
      }
    }
    return ok;
  }

  bool BuildPattern(const PatternDef& def, PatternCells& cells) {
    bool ok = true;
    for (int ch = 0; ch < kChannels; ++ch) {
      if (!def.used[ch]) continue;
      Context ctx{"pattern " + def.name + ", channel " + std::to_string(ch + 1), {}};
      try {
        std::vector<Item> items = ParseTokens(def.tokens[ch]);
        std::vector<Cell> rows;
        Expand(items, 0, 0, rows, ctx);
        if (rows.size() != static_cast<size_t>(kRows))
          Fail(def.channelLine[ch],
               ctx.where + " has " + std::to_string(rows.size()) + " rows; a pattern has 64");
        for (int r = 0; r < kRows; ++r) cells[static_cast<size_t>(r)][static_cast<size_t>(ch)] = rows[r];
      } catch (const ScoreError& e) {
        Error(e.line, e.message);
        ok = false;
      }
    }
    return ok && PlaceSpeed(def, cells);
  }

  // The tempo goes into every pattern, so it is right wherever the order list
  // enters one. An effect byte is free when the cell is no instrument change
  // and carries no effect of its own; the last channels are tried first, as
  // the drums there rarely use effects.
  bool PlaceSpeed(const PatternDef& def, PatternCells& cells) {
    const std::vector<int>& groove = def.groove.empty() ? groove_ : def.groove;
    if (groove.empty()) return true;
    for (int r = 0; r < kRows; ++r) {
      int ticks = groove[static_cast<size_t>(r) % groove.size()];
      if (r > 0 && ticks == groove[static_cast<size_t>(r - 1) % groove.size()]) continue;
      auto& row = cells[static_cast<size_t>(r)];
      bool given = std::any_of(row.begin(), row.end(), [](const Cell& c) {
        return !(c.note & kNoteInstrument) && (c.effect & 0xF0) == 0xF0;
      });
      if (given) continue;
      auto free = std::find_if(row.rbegin(), row.rend(),
                               [](const Cell& c) { return !(c.note & kNoteInstrument) && c.effect == 0; });
      if (free == row.rend()) {
        Error(def.line, "pattern " + def.name + ", row " + std::to_string(r) +
                            ": no channel has a free effect for the speed");
        return false;
      }
      free->effect = static_cast<uint8_t>(0xF0 | (ticks - 1));
    }
    return true;
  }

  // Channels 7-9 set only the drums' pitches once rhythm mode is on; a note
  // there before it would key the channel as a melodic voice and hold its
  // drums' envelopes open. So a channel before them strikes a drum in the
  // first row: one that the row strikes anyway, else the tom-tom or the bass
  // drum while their channel has no pitch yet, which keeps them silent.
  bool SwitchRhythmOn(PatternCells& cells, const PatternDef& def) {
    auto& row = cells[0];
    auto isStrike = [](const Cell& c) {
      return !(c.note & kNoteInstrument) && (c.effect & 0xF0) == kStrike && (c.effect & 0x0F) != 0 &&
             (c.effect & 0x0F) <= 5;
    };
    auto early = row.begin() + 6;
    if (std::any_of(row.begin(), early, isStrike)) return true;
    uint8_t strike = 0;
    auto struck = std::find_if(early, row.end(), isStrike);
    if (struck != row.end())
      strike = struck->effect;
    else if (row[8].note == kNoteEmpty)
      strike = kTomTom;
    else if (row[6].note == kNoteEmpty)
      strike = kBassDrum;
    auto free = std::find_if(std::make_reverse_iterator(early), row.rend(),
                             [](const Cell& c) { return !(c.note & kNoteInstrument) && c.effect == 0; });
    if (strike == 0 || free == row.rend()) {
      Error(def.line, "pattern " + def.name +
                          ", row 0: rhythm mode needs a free effect in channels 1-6 and a drum struck there, "
                          "or no note in channel 7 or 9");
      return false;
    }
    free->effect = strike;
    return true;
  }

  void Assemble(Compiled& result) {
    if (!CollectNames()) return;
    std::vector<PatternCells> built(patterns_.size());
    bool ok = true;
    for (size_t i = 0; i < patterns_.size(); ++i) ok = BuildPattern(patterns_[i], built[i]) && ok;

    std::vector<uint8_t> order;
    std::vector<bool> played(patterns_.size(), false);
    for (const Token& t : order_) {
      auto it = patternIndex_.find(t.text);
      if (it == patternIndex_.end()) {
        Error(t.line, "no pattern named \"" + t.text + "\" for the order list");
        ok = false;
        continue;
      }
      played[it->second] = true;
      order.push_back(static_cast<uint8_t>(it->second));
    }
    if (order_.empty()) {
      Error(1, "no order list: add \"order\" with the patterns to play");
      ok = false;
    }
    size_t room = loop_ ? kOrderLength - 1 : kOrderLength;
    if (order.size() > room) {
      Error(order_[room].line,
            "the order list holds " + std::to_string(room) + " entries" + (loop_ ? " besides the loop" : ""));
      ok = false;
    }
    for (size_t i = 0; i < patterns_.size(); ++i) {
      if (!played[i]) {
        Error(patterns_[i].line, "pattern " + patterns_[i].name + " is not in the order list");
        ok = false;
      }
    }
    if (loop_) {
      auto it = patternIndex_.find(loop_->text);
      auto at = it == patternIndex_.end()
                    ? order.end()
                    : std::find(order.begin(), order.end(), static_cast<uint8_t>(it->second));
      if (at == order.end()) {
        Error(loop_->line, "loop target \"" + loop_->text + "\" is not in the order list");
        ok = false;
      } else if (order.size() < kOrderLength) {
        order.push_back(static_cast<uint8_t>(kOrderJump | (at - order.begin())));
      }
    }
    if (expectedPatterns_ && *expectedPatterns_ != static_cast<int>(patterns_.size())) {
      Error(expectedPatternsLine_, "the score promises " + std::to_string(*expectedPatterns_) +
                                       " patterns and defines " + std::to_string(patterns_.size()));
      ok = false;
    }
    if (ok && rhythm_) ok = SwitchRhythmOn(built[order.front()], patterns_[order.front()]);
    if (!ok) return;

    std::vector<uint8_t>& m = result.module;
    m.assign(ModuleSize(patterns_.size()), 0);
    for (const Instrument& ins : instruments_) {
      auto bytes = ins.Bytes();
      std::copy(bytes.begin(), bytes.end(),
                m.begin() + static_cast<ptrdiff_t>((ins.number - 1) * kInstrumentBytes));
    }
    std::fill_n(m.begin() + kOrderOffset, kOrderLength, kOrderEnd);
    std::copy(order.begin(), order.end(), m.begin() + kOrderOffset);
    for (size_t p = 0; p < built.size(); ++p) {
      size_t at = kPatternOffset + p * kPatternBytes;
      for (const auto& row : built[p]) {
        for (const Cell& c : row) {
          m[at++] = c.note;
          m[at++] = c.effect;
        }
      }
    }
    result.patterns = static_cast<int>(patterns_.size());
    result.orderLength = static_cast<int>(order.size() - (loop_ ? 1 : 0));
  }

  std::string file_;
  std::vector<std::string> errors_;
  Block block_ = Block::None;
  std::vector<Instrument> instruments_;
  std::vector<Phrase> phrases_;
  std::vector<PatternDef> patterns_;
  std::vector<Token> order_;
  std::optional<Token> loop_;
  std::vector<int> groove_;
  int barRows_ = 16;
  bool rhythm_ = false;
  std::optional<int> expectedPatterns_;
  int expectedPatternsLine_ = 0;
  std::map<std::string, int, std::less<>> instrumentIndex_;
  std::map<std::string, size_t, std::less<>> phraseIndex_;
  std::map<std::string, size_t, std::less<>> patternIndex_;
};

}  // namespace

Compiled CompileScore(std::string_view source, std::string_view fileName) {
  return Compiler(fileName).Run(source);
}

std::string ModuleAsCpp(const std::vector<uint8_t>& module, std::string_view symbol,
                        std::string_view origin) {
  std::ostringstream out;
  out << "// Made by kolt-scorec from " << origin << "; edit the score, not this file.\n"
      << "#include \"resources/embedded.h\"\n\n"
      << "namespace kolt::embedded {\n"
      << "const std::array<uint8_t, " << module.size() << "> " << symbol << "{\n";
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < module.size(); ++i) {
    if (i % 16 == 0) out << "   ";
    out << " 0x" << kHex[module[i] >> 4] << kHex[module[i] & 15] << ',';
    if (i % 16 == 15 || i + 1 == module.size()) out << '\n';
  }
  out << "};\n}  // namespace kolt::embedded\n";
  return out.str();
}

}  // namespace kolt::scorec
