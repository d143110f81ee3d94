// The seven embedded resources: four pictures and three tunes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "resources/embedded.h"

namespace kolt {

// The 80x25 text screen the pictures fill.
inline constexpr int kScreenColumns = 80, kScreenRows = 25;
inline constexpr uint16_t kScreenCellBytes = kScreenColumns * kScreenRows * 2;  // 4000

// A full-screen picture: 6-byte header (width, height, byte count) and the
// screen's cells. Users copy the cells, never read the header.
inline constexpr size_t kScreenImageHeader = 6;
using ScreenImage = std::array<uint8_t, kScreenImageHeader + kScreenCellBytes>;
inline const uint8_t* ImageCells(const ScreenImage& image) { return image.data() + kScreenImageHeader; }

// One embedded HSC-tracker module, handed to the player by address.
struct MusicTune {
  const uint8_t* data;
  size_t size;
};

inline const ScreenImage& IntroImage = embedded::kIntroImage;
inline const ScreenImage& MenuImage = embedded::kMenuImage;
inline const ScreenImage& FormImage = embedded::kFormImage;
inline const ScreenImage& ExitImage = embedded::kExitImage;
inline const MusicTune IntroTune{embedded::kIntroTune.data(), embedded::kIntroTune.size()};
inline const MusicTune MenuTune{embedded::kMenuTune.data(), embedded::kMenuTune.size()};
inline const MusicTune AlternateTune{embedded::kAlternateTune.data(), embedded::kAlternateTune.size()};

}  // namespace kolt
