// kolt-ansi2image: turns an 80x25 ANSI art picture into a ScreenImage (6-byte
// header, 4000 bytes of cells) as a binary file and/or as C++ source for the
// resources library.
//
//   kolt-ansi2image SOURCE [--image FILE] [--cpp FILE --symbol NAME]
//
// The source is read strictly: text past column 80, text below row 25 or a
// sequence the reader does not know fails with "SOURCE:LINE: message" and
// nothing is written, so a picture that does not fit stops the build.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "formats/ansi_reader.h"
#include "tools/build_output.h"

using namespace kolt;

namespace {

constexpr int kRows = 25;
constexpr uint16_t kCellBytes = kRows * kAnsiColumns * 2;

int Usage() {
  std::cerr << "usage: kolt-ansi2image SOURCE [--image FILE] [--cpp FILE --symbol NAME]\n";
  return 2;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  return WriteBuildOutput("kolt-ansi2image", path, bytes);
}

std::string ImageBytes(const AnsiPicture& picture) {
  std::string image;
  auto word = [&](uint16_t v) {
    image += static_cast<char>(v & 0xFF);
    image += static_cast<char>(v >> 8);
  };
  word(kAnsiColumns);
  word(kRows);
  word(kCellBytes);
  image.append(picture.cells.begin(), picture.cells.end());
  return image;
}

std::string ImageAsCpp(const std::string& image, const std::string& symbol, const std::string& origin) {
  std::ostringstream out;
  out << "// Made by kolt-ansi2image from " << origin << "; edit the picture, not this file.\n"
      << "#include \"resources/embedded.h\"\n\n"
      << "namespace kolt::embedded {\n"
      << "const std::array<uint8_t, " << image.size() << "> " << symbol << " = {{\n";
  char hex[8];
  for (size_t i = 0; i < image.size(); ++i) {
    std::snprintf(hex, sizeof hex, "0x%02X,", static_cast<unsigned>(static_cast<uint8_t>(image[i])));
    out << (i % 16 == 0 ? "    " : " ") << hex;
    if (i % 16 == 15 || i + 1 == image.size()) out << "\n";
  }
  out << "}};\n}  // namespace kolt::embedded\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::string sourcePath, imagePath, cppPath, symbol;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (arg == "--image")
      imagePath = value();
    else if (arg == "--cpp")
      cppPath = value();
    else if (arg == "--symbol")
      symbol = value();
    else if (!arg.empty() && arg[0] != '-' && sourcePath.empty())
      sourcePath = arg;
    else
      return Usage();
  }
  if (sourcePath.empty() || cppPath.empty() != symbol.empty()) return Usage();

  std::ifstream in(sourcePath, std::ios::binary);
  if (!in) {
    std::cerr << sourcePath << ": cannot read the picture\n";
    return 1;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  AnsiReadOptions options;
  options.rows = kRows;
  options.strict = true;
  AnsiPicture picture = ReadAnsi(bytes, options);
  if (!picture.ok()) {
    for (const AnsiError& e : picture.errors)
      std::cerr << sourcePath << ":" << e.line << ": " << e.message << "\n";
    if (picture.errorsCut) std::cerr << sourcePath << ": more errors follow\n";
    std::cerr << sourcePath << ": not converted\n";
    return 1;
  }

  std::string image = ImageBytes(picture);
  if (!imagePath.empty() && !WriteFile(imagePath, image)) return 1;
  std::string origin = std::filesystem::path(sourcePath).filename().string();
  if (!cppPath.empty() && !WriteFile(cppPath, ImageAsCpp(image, symbol, origin))) return 1;
  return 0;
}
