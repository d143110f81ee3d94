// kolt-scorec: compiles a tune's score into an HSC-tracker module, as a
// binary file and/or as C++ source for the resources library.
//
//   kolt-scorec SCORE [--hsc FILE] [--cpp FILE --symbol NAME] [--size BYTES]
//
// Nothing is written unless the whole score compiles and, with --size, the
// module has exactly that many bytes; so a broken score fails the build.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "tools/build_output.h"
#include "tools/scorec/score_compiler.h"

using namespace kolt;

namespace {

int Usage() {
  std::cerr << "usage: kolt-scorec SCORE [--hsc FILE] [--cpp FILE --symbol NAME] [--size BYTES]\n";
  return 2;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  return WriteBuildOutput("kolt-scorec", path, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  std::string scorePath, hscPath, cppPath, symbol;
  long expectedSize = -1;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) return {};
      return argv[++i];
    };
    if (arg == "--hsc")
      hscPath = value();
    else if (arg == "--cpp")
      cppPath = value();
    else if (arg == "--symbol")
      symbol = value();
    else if (arg == "--size") {
      std::string v = value();
      try {
        expectedSize = std::stol(v);
      } catch (const std::exception&) {
        return Usage();
      }
    } else if (!arg.empty() && arg[0] != '-' && scorePath.empty())
      scorePath = arg;
    else
      return Usage();
  }
  if (scorePath.empty() || (cppPath.empty() != symbol.empty())) return Usage();

  std::ifstream in(scorePath, std::ios::binary);
  if (!in) {
    std::cerr << scorePath << ": cannot read the score\n";
    return 1;
  }
  std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  scorec::Compiled compiled = scorec::CompileScore(source, scorePath);
  for (const std::string& e : compiled.errors) std::cerr << e << "\n";
  if (!compiled.errors.empty()) return 1;
  if (expectedSize >= 0 && compiled.module.size() != static_cast<size_t>(expectedSize)) {
    std::cerr << scorePath << ": the module has " << compiled.module.size() << " bytes (" << compiled.patterns
              << " patterns), the program expects " << expectedSize << "\n";
    return 1;
  }

  std::string name = std::filesystem::path(scorePath).filename().string();
  if (!hscPath.empty() && !WriteFile(hscPath, std::string(compiled.module.begin(), compiled.module.end())))
    return 1;
  if (!cppPath.empty() && !WriteFile(cppPath, scorec::ModuleAsCpp(compiled.module, symbol, name))) return 1;
  return 0;
}
