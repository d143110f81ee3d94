// Emitting: a module as the C++ source of the resources library.
#include <sstream>

#include "tools/scorec/score_compiler.h"

namespace kolt::scorec {

// Puts `symbol` into the source as given, so the caller must pass a valid C++ identifier.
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
    // Breaks the line after 16 bytes and after the last one: 20 bytes give lines of 16 and 4, and
    // 32 bytes give two lines with no blank one after them.
    if (i % 16 == 15 || i + 1 == module.size()) out << '\n';
  }
  out << "};\n}  // namespace kolt::embedded\n";
  return out.str();
}

}  // namespace kolt::scorec
