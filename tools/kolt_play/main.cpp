/*
 * Hands the command line to RunKoltPlay, tells it which output streams are terminals, and returns
 * its exit code.
 */
#include <unistd.h>

#include <iostream>

#include "tools/kolt_play/kolt_play.h"

using namespace kolt;

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const play::Terminals terminals{isatty(STDOUT_FILENO) == 1, isatty(STDERR_FILENO) == 1};
  return play::RunKoltPlay(args, std::cout, std::cerr, terminals);
}
