// Assembling: patterns from their channels, the order list, the module bytes.
#include "tools/scorec/score_internal.h"

namespace kolt::scorec::detail {

// Fills the name indexes that expansion and the order list use for lookups, so it has to run
// before any pattern is built. Problems are reported and the scan goes on; false means at least
// one was found.
bool Compiler::CollectNames() {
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
    // Phrases are parsed once here, and ExpandOne then walks the stored items for each reference.
    // An error ends only the phrase it is in.
    try {
      phrases_[i].items = ParseTokens(phrases_[i].tokens);
    } catch (const ScoreError& e) {
      Error(e.line, e.message);
      ok = false;
    }
  }
  for (size_t i = 0; i < patterns_.size(); ++i) {
    // Patterns may not share a name with a phrase either, so this check needs the phrase index
    // complete.
    if (!patternIndex_.emplace(patterns_[i].name, i).second || phraseIndex_.count(patterns_[i].name)) {
      Error(patterns_[i].line, "pattern name \"" + patterns_[i].name + "\" used twice");
      ok = false;
    }
  }
  return ok;
}

// Expands each used channel on its own; unused ones keep the cells they came with. An error ends
// only its channel, so the remaining channels are still checked. The speed comes last, because it
// can only go where the channels left an effect byte free.
bool Compiler::BuildPattern(const PatternDef& def, PatternCells& cells) {
  bool ok = true;
  for (int ch = 0; ch < kChannels; ++ch) {
    if (!def.used[ch]) continue;
    Context ctx{"pattern " + def.name + ", channel " + std::to_string(ch + 1), {}};
    try {
      std::vector<Item> items = ParseTokens(def.tokens[ch]);
      std::vector<Cell> rows;
      // A base of 0 makes bar lines outside phrases count from the pattern's first row.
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
bool Compiler::PlaceSpeed(const PatternDef& def, PatternCells& cells) {
  const std::vector<int>& groove = def.groove.empty() ? groove_ : def.groove;
  if (groove.empty()) return true;
  for (int r = 0; r < kRows; ++r) {
    int ticks = groove[static_cast<size_t>(r) % groove.size()];
    // A speed is written only where it changes. With a groove of 6 6 5, row 1 is skipped, row 2
    // writes 5 and row 3, back at the groove's start, writes 6.
    if (r > 0 && ticks == groove[static_cast<size_t>(r - 1) % groove.size()]) continue;
    auto& row = cells[static_cast<size_t>(r)];
    bool given = std::any_of(row.begin(), row.end(), [](const Cell& c) {
      return !(c.note & kNoteInstrument) && (c.effect & 0xF0) == 0xF0;
    });
    // A speed the score itself puts in this row takes precedence over the groove.
    if (given) continue;
    auto free = std::find_if(row.rbegin(), row.rend(),
                             [](const Cell& c) { return !(c.note & kNoteInstrument) && c.effect == 0; });
    if (free == row.rend()) {
      Error(def.line, "pattern " + def.name + ", row " + std::to_string(r) +
                          ": no channel has a free effect for the speed");
      return false;
    }
    // The low four bits hold the ticks less one, so 6 ticks become F5h; this needs a value from 1
    // to 16.
    free->effect = static_cast<uint8_t>(0xF0 | (ticks - 1));
  }
  return true;
}

// Channels 7-9 set only the drums' pitches once rhythm mode is on; a note
// there before it would key the channel as a melodic voice and hold its
// drums' envelopes open. So a channel before them strikes a drum in the
// first row: one that the row strikes anyway, else the tom-tom or the bass
// drum while their channel has no pitch yet, which keeps them silent.
bool Compiler::SwitchRhythmOn(PatternCells& cells, const PatternDef& def) {
  auto& row = cells[0];
  // Only 51h to 55h count as strikes. In an instrument change the effect byte is the instrument's
  // index, which could look like one, so those cells are ruled out first.
  auto isStrike = [](const Cell& c) {
    return !(c.note & kNoteInstrument) && (c.effect & 0xF0) == kStrike && (c.effect & 0x0F) != 0 &&
           (c.effect & 0x0F) <= 5;
  };
  // Index 6 is channel 7, so the range before `early` is channels 1-6.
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
  // The reversed range starts at channel 6 and goes down to channel 1.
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

// Gathers errors from all its checks and writes module bytes only if none failed. A failure in
// CollectNames ends it at once, since the later lookups rely on complete indexes.
void Compiler::Assemble(Compiled& result) {
  if (!CollectNames()) return;
  std::vector<PatternCells> built(patterns_.size());
  bool ok = true;
  // BuildPattern stands to the left of && so that it still runs, and reports its own errors, after
  // an earlier pattern has failed.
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
    // An order entry is the pattern's index in the sequence of definitions, the same sequence in
    // which the patterns are stored below.
    order.push_back(static_cast<uint8_t>(it->second));
  }
  if (order_.empty()) {
    Error(1, "no order list: add \"order\" with the patterns to play");
    ok = false;
  }
  // The loop is stored as a jump entry and takes one slot of the list.
  size_t room = loop_ ? kOrderLength - 1 : kOrderLength;
  if (order.size() > room) {
    // Unknown names add nothing to `order`, so order_ is at least as long and has an element at
    // `room`.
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
    // The loop goes to the first entry that plays the target: for the order a b c b and loop b,
    // the jump holds index 1.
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
  // Runs after BuildPattern has placed the speed, so the strike takes an effect byte that is still
  // free. While `ok` holds, `order` has at least one entry, which front() needs.
  if (ok && rhythm_) ok = SwitchRhythmOn(built[order.front()], patterns_[order.front()]);
  if (!ok) return;

  std::vector<uint8_t>& m = result.module;
  // Slots of undefined instruments stay zero, and so does the extra byte ModuleSize adds after the
  // last pattern.
  m.assign(ModuleSize(patterns_.size()), 0);
  for (const Instrument& ins : instruments_) {
    auto bytes = ins.Bytes();
    std::copy(bytes.begin(), bytes.end(),
              m.begin() + static_cast<ptrdiff_t>((ins.number - 1) * kInstrumentBytes));
  }
  // End marks fill the whole list first, so a short order is followed by one.
  std::fill_n(m.begin() + kOrderOffset, kOrderLength, kOrderEnd);
  std::copy(order.begin(), order.end(), m.begin() + kOrderOffset);
  for (size_t p = 0; p < built.size(); ++p) {
    size_t at = kPatternOffset + p * kPatternBytes;
    // Cells are stored row by row, channel 1 to 9 within a row, note before effect.
    for (const auto& row : built[p]) {
      for (const Cell& c : row) {
        m[at++] = c.note;
        m[at++] = c.effect;
      }
    }
  }
  result.patterns = static_cast<int>(patterns_.size());
  // The jump entry plays no pattern, so it is not counted.
  result.orderLength = static_cast<int>(order.size() - (loop_ ? 1 : 0));
}

}  // namespace kolt::scorec::detail
