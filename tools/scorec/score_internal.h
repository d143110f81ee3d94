// Inside the score compiler: what its stages share. Parsing (score_parse.cpp)
// turns lines into instruments, phrases and patterns of items; expanding
// (score_expand.cpp) turns items into cells; assembling (score_assemble.cpp)
// builds the patterns, the order list and the module; score_emit.cpp writes a
// module as C++ source.
#pragma once

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tools/scorec/score_compiler.h"

namespace kolt::scorec::detail {

struct ScoreError {
  int line;
  std::string message;
};

[[noreturn]] inline void Fail(int line, std::string message) { throw ScoreError{line, std::move(message)}; }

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

inline const std::set<std::string, std::less<>> kKeywords = {
    "patterns", "speed", "groove", "bar", "rhythm", "instrument", "phrase", "pattern", "order", "loop"};

// Rhythm-mode drums, struck by effect 5x: bass drum, snare, tom-tom, cymbal,
// hi-hat.
constexpr const char* kDrums[] = {"bd", "sd", "tt", "cy", "hh"};
constexpr uint8_t kStrike = 0x50;
constexpr uint8_t kBassDrum = 0x51;
constexpr uint8_t kTomTom = 0x53;

inline int DrumNumber(std::string_view name) {
  for (int i = 0; i < 5; ++i)
    if (name == kDrums[i]) return i + 1;
  return 0;
}

// Parsing helpers the later stages use too.
std::string NoteName(int note);
int ParseNumber(std::string_view text, int line, std::string_view what, int low, int high);
std::vector<Item> ParseTokens(const std::vector<Token>& tokens);

// ---- the whole score -----------------------------------------------------

class Compiler {
 public:
  explicit Compiler(std::string_view fileName) : file_(fileName) {}
  Compiled Run(std::string_view source);

 private:
  enum class Block { None, Instrument, Phrase, Pattern, Order };
  // Parsing, line by line (score_parse.cpp).
  void Error(int line, const std::string& message);
  static std::string StripComment(std::string_view line);
  static std::vector<std::string> Words(std::string_view text);
  void Parse(std::string_view source);
  void CheckNewName(const std::string& name, int line, std::string_view what);
  void ParseLine(const std::string& line, int lineNo);
  void ParseKeyword(const std::string& key, const std::vector<std::string>& words, const std::string& line,
                    int lineNo);
  void ParseInstrumentHeader(const std::vector<std::string>& words, int lineNo);
  void ParseOperatorLine(const std::vector<std::string>& words, int lineNo);
  void ParsePatternHeader(const std::vector<std::string>& words, int lineNo);
  void ParseChannelLine(const std::string& line, const std::vector<std::string>& words, int lineNo);
  void AddOrder(const std::vector<std::string>& words, size_t from, int lineNo);

  // Expanding sequences into cells (score_expand.cpp).
  struct Context {
    std::string where;  // "pattern X, channel N"
    std::vector<std::string> phraseStack;
  };
  void Expand(const std::vector<Item>& items, int transpose, size_t base, std::vector<Cell>& out,
              Context& ctx);
  uint8_t NoteByte(int note, int transpose, int line, const Context& ctx);
  void PushHeld(std::vector<Cell>& out, Cell first, int rows);
  void ExpandRepeated(const Item& item, int transpose, size_t base, std::vector<Cell>& out, Context& ctx);
  void ExpandOne(const Item& item, int transpose, size_t base, std::vector<Cell>& out, Context& ctx);
  // Assembling patterns, order list and module (score_assemble.cpp).
  bool CollectNames();
  bool BuildPattern(const PatternDef& def, PatternCells& cells);
  bool PlaceSpeed(const PatternDef& def, PatternCells& cells);
  bool SwitchRhythmOn(PatternCells& cells, const PatternDef& def);
  void Assemble(Compiled& result);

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

}  // namespace kolt::scorec::detail
