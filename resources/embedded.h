// The blobs the build makes from resources/: four ScreenImages (6-byte header
// and 4000 bytes of cells) and three HSC-tracker modules.
#pragma once

#include <array>
#include <cstdint>

namespace kolt::embedded {
extern const std::array<uint8_t, 4006> kIntroImage;
extern const std::array<uint8_t, 4006> kMenuImage;
extern const std::array<uint8_t, 4006> kFormImage;
extern const std::array<uint8_t, 4006> kExitImage;
extern const std::array<uint8_t, 16564> kIntroTune;
extern const std::array<uint8_t, 14260> kMenuTune;
extern const std::array<uint8_t, 21172> kAlternateTune;
}  // namespace kolt::embedded
