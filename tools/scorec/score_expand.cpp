// Expanding: a channel's items into one cell per row.
#include "tools/scorec/score_internal.h"

namespace kolt::scorec::detail {

void Compiler::Expand(const std::vector<Item>& items, int transpose, size_t base, std::vector<Cell>& out,
                      Context& ctx) {
  for (const Item& item : items) ExpandRepeated(item, transpose, base, out, ctx);
}

uint8_t Compiler::NoteByte(int note, int transpose, int line, const Context& ctx) {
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

void Compiler::PushHeld(std::vector<Cell>& out, Cell first, int rows) {
  out.push_back(first);
  out.insert(out.end(), static_cast<size_t>(rows - 1), Cell{});
}

// A delayed item is an echo: it sounds `delay` rows late within its own
// length, so whatever it would play in its last rows is cut off.
void Compiler::ExpandRepeated(const Item& item, int transpose, size_t base, std::vector<Cell>& out,
                              Context& ctx) {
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

void Compiler::ExpandOne(const Item& item, int transpose, size_t base, std::vector<Cell>& out, Context& ctx) {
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
        Fail(item.line, "bar line after " + std::to_string(out.size() - base) + " rows, not a multiple of " +
                            std::to_string(barRows_) + " (" + ctx.where + ")");
      break;
  }
}

}  // namespace kolt::scorec::detail
