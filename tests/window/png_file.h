// Screenshots as PNG files, for the README's pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kolt {

// 0xFFRRGGBB pixels, row-major; false when the file cannot be written.
bool WritePng(const std::string& path, const std::vector<uint32_t>& pixels, int width, int height);

}  // namespace kolt
