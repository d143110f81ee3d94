#include "ansi/ansi_writer.h"

#include "platform/machine.h"
#include "runtime/runtime.h"

namespace kolt {

namespace {

constexpr int kColumns = 80;
constexpr int kSavedRows = 23;   // rows 24 and 25 hold the question, not the form
constexpr size_t kMaxLine = 70;  // a line with its ESC[s, before CR LF
constexpr size_t kMaxName = 79;

const std::string kEsc = "\x1b[";
const std::string kSave = "\x1b[s";
const std::string kRestore = "\x1b[u";
const std::string kTrailer = "\x1b[0;37;40m";

char Digit(uint8_t colour) { return AnsiColourDigit(colour); }

}  // namespace

std::string BuildAnsiFile(const uint8_t* cells) {
  std::string file;
  AnsiAttr current = SplitAttr(cells[1]);
  std::string line = "\x1b[2J\x1b[0m\x1b[";
  if (current.bold) line += "1;";
  if (current.blink) line += "5;";
  line += '3';
  line += Digit(current.foreground);
  line += ";4";
  line += Digit(current.background);
  line += 'm';
  for (int i = 0; i < kSavedRows * kColumns; ++i) {
    const AnsiAttr previous = current;
    current = SplitAttr(cells[i * 2 + 1]);
    std::string t = AnsiAttrChange(previous, current);
    t += static_cast<char>(cells[i * 2]);
    // Viewers wrap at 80 columns by themselves; the breaks only keep lines
    // short, and the saved cursor position hides them.
    if (line.size() + t.size() + kSave.size() > kMaxLine) {
      file += line;
      file += kSave;
      file += "\r\n";
      line = kRestore + t;
    } else {
      line += t;
    }
  }
  file += line;
  file += kTrailer;
  return file;
}

void WriteAnsiFile(Machine& m, std::string_view name) {
  Files& files = RuntimeOf(m).files;
  const int handle = files.Create(name.substr(0, kMaxName));
  const std::string file = BuildAnsiFile(m.ColourBuffer());
  m.VideoCells(kSavedRows * kColumns);
  files.Write(handle, file.data(), file.size());
  files.Close(handle);
}

}  // namespace kolt
