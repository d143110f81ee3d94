/*
 * Runs the compiler's stages in turn, assembling only if parsing found no errors, and returns an
 * empty module when there are any.
 */
#include "tools/scorec/score_internal.h"

namespace kolt::scorec {

namespace detail {

Compiled Compiler::Run(std::string_view source) {
  Parse(source);
  Compiled result;
  if (errors_.empty()) Assemble(result);
  result.errors = errors_;
  if (!result.errors.empty()) result.module.clear();
  return result;
}

}  // namespace detail

Compiled CompileScore(std::string_view source, std::string_view fileName) {
  return detail::Compiler(fileName).Run(source);
}

}  // namespace kolt::scorec
