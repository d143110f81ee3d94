/*
 * Loads modules from disk or from the embedded tunes and measures one pass through them.
 * LoadModuleFile reads the bytes and hands them to CheckModule, which applies the size limits and
 * then learns from InspectModule whether the data is cut short. InspectModule runs a real
 * HscPlayer whose register writes go nowhere, so its counts follow the player's own handling of
 * orders and rows. A module of the wrong size is refused with an error, while a truncated one
 * still loads and carries a warning.
 */
#include "tools/kolt_play/module_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "player/hsc_player.h"
#include "resources/embedded.h"

namespace kolt::play {

namespace {

// Inserts from the right, so the positions still to come stay valid: 1234567 gets a comma at index
// 4, then at index 1, and becomes 1,234,567.
std::string Thousands(size_t n) {
  std::string s = std::to_string(n);
  for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) s.insert(static_cast<size_t>(i), ",");
  return s;
}

}  // namespace

LoadResult CheckModule(Module module) {
  LoadResult r;
  const size_t size = module.bytes.size();
  if (size < HscPlayer::kPatternOffset) {
    r.error = module.name + ": not an HSC module: " + Thousands(size) + " bytes, too short for the " +
              Thousands(HscPlayer::kPatternOffset) + " of its instruments and order list";
    return r;
  }
  if (size > HscPlayer::kMaxModuleBytes) {
    r.error = module.name + ": not an HSC module: " + Thousands(size) + " bytes, more than the " +
              Thousands(HscPlayer::kMaxModuleBytes) + " that 50 patterns take";
    return r;
  }
  const ModuleInfo info = InspectModule(module.bytes);
  if (info.truncated)
    r.warning = module.name + ": cut short: " + info.truncation + "; playing as far as it goes";
  r.ok = true;
  r.module = std::move(module);
  return r;
}

LoadResult LoadModuleFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    LoadResult r;
    r.error = path + ": cannot read: " + std::strerror(errno);
    return r;
  }
  // Read no more than one byte past the largest module: enough to refuse it.
  Module m{path, {}};
  m.bytes.resize(HscPlayer::kMaxModuleBytes + 1);
  in.read(reinterpret_cast<char*>(m.bytes.data()), static_cast<std::streamsize>(m.bytes.size()));
  if (in.bad()) {
    LoadResult r;
    r.error = path + ": cannot read: " + std::strerror(errno);
    return r;
  }
  m.bytes.resize(static_cast<size_t>(in.gcount()));
  if (m.bytes.size() > HscPlayer::kMaxModuleBytes) {
    // The read filled the whole buffer and so set no fail bit; the seek can still find the file's
    // real size for the message.
    in.seekg(0, std::ios::end);
    const auto total = in.tellg();
    LoadResult r;
    r.error = path + ": not an HSC module: " + (total > 0 ? Thousands(static_cast<size_t>(total)) : "over") +
              " bytes, more than the " + Thousands(HscPlayer::kMaxModuleBytes) + " that 50 patterns take";
    return r;
  }
  return CheckModule(std::move(m));
}

// An unknown name returns false and leaves `out` untouched.
bool EmbeddedTune(const std::string& name, Module& out) {
  auto take = [&](const auto& blob) {
    out.name = name + " tune";
    out.bytes.assign(blob.begin(), blob.end());
    return true;
  };
  if (name == "intro") return take(embedded::kIntroTune);
  if (name == "menu") return take(embedded::kMenuTune);
  if (name == "alternate") return take(embedded::kAlternateTune);
  return false;
}

ModuleInfo InspectModule(const std::vector<uint8_t>& bytes) {
  ModuleInfo info;
  // Without a complete order list there is nothing to walk, so the result keeps its defaults and
  // `truncated` stays false.
  if (bytes.size() < HscPlayer::kPatternOffset) return info;
  info.wholePatterns = (bytes.size() - HscPlayer::kPatternOffset) / HscPlayer::kPatternBytes;
  for (int i = 0; i < HscPlayer::kOrderLength; ++i) {
    const uint8_t e = bytes[HscPlayer::kOrderOffset + static_cast<size_t>(i)];
    info.orders.push_back(e);
    // The entry that ends the list, 80h or above, has already been pushed, so it is kept as the
    // last element.
    if (e >= 0x80) break;
  }

  HscPlayer player([](uint16_t, uint8_t) {});
  player.Play(bytes.data(), bytes.size());
  std::set<int> used;
  std::set<int> orders;
  uint64_t rows = 0;
  // The longest pass: every order, every row, 16 ticks a row.
  const uint64_t kMaxTicks = uint64_t{HscPlayer::kOrderLength} * HscPlayer::kRows * 16 + 16;
  // The bound ends the walk even if the player neither stops nor reports a loop.
  for (uint64_t tick = 0; tick < kMaxTicks; ++tick) {
    player.Tick();
    if (!player.Playing()) break;
    // Tested before anything is counted, so the tick that goes back to the loop order adds nothing
    // to this pass.
    if (player.Loops() > 0) {
      info.loopOrder = player.LoopOrder();
      break;
    }
    info.passTicks = tick + 1;
    // A row lasts several ticks; its cells are looked at only on the tick that raised the row
    // count, and the others just add to passTicks.
    if (player.RowsPlayed() == rows) continue;
    rows = player.RowsPlayed();
    const HscPlayer::Position at = player.Current();
    orders.insert(at.order);
    const uint8_t* cells = bytes.data() + HscPlayer::kPatternOffset +
                           static_cast<size_t>(at.pattern) * HscPlayer::kPatternBytes +
                           static_cast<size_t>(at.row) * HscPlayer::kRowBytes;
    for (int ch = 0; ch < HscPlayer::kChannels; ++ch) {
      const uint8_t note = cells[2 * ch], effect = cells[2 * ch + 1];
      if (note >= 1 && note <= 96) used.insert(player.ChannelInstrument(ch));
      // A struck drum sounds with the instrument of its rhythm channel.
      if (!(note & 0x80) && effect >= 0x51 && effect <= 0x55) {
        constexpr int kDrumChannel[5] = {6, 7, 8, 8, 7};
        // Channels count from 0 here: effect 53h gives index 2 and so channel 8.
        used.insert(player.ChannelInstrument(kDrumChannel[effect - 0x51]));
      }
    }
  }
  info.passRows = rows;
  info.passOrders = static_cast<int>(orders.size());
  info.instrumentsInUse.assign(used.begin(), used.end());
  if (player.Truncated()) {
    info.truncated = true;
    info.truncation = "the file ends at byte " + Thousands(bytes.size()) + ", inside pattern " +
                      std::to_string(info.wholePatterns) + " or before a pattern the order list plays";
    // Name the first order whose pattern is not all there.
    for (size_t i = 0; i < info.orders.size(); ++i) {
      const uint8_t e = info.orders[i];
      // Pattern e is whole only if the file reaches the place where pattern e + 1 would begin,
      // hence the + 1.
      if (e < 0x80 && HscPlayer::kPatternOffset + (size_t{e} + 1) * HscPlayer::kPatternBytes > bytes.size()) {
        info.truncation = "order " + std::to_string(i) + " plays pattern " + std::to_string(e) +
                          ", which the file (" + Thousands(bytes.size()) + " bytes) does not hold whole";
        break;
      }
    }
  }
  return info;
}

}  // namespace kolt::play
