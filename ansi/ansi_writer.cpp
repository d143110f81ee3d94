/*
 * Turns the text screen into ANSI escape text, writes it to disk and reads the characters back out
 * of such text. BuildAnsiFile encodes the cells, SaveAnsiFile takes that string to a file through
 * the runtime's file layer, and AnsiFileCharacters undoes the encoding for the characters,
 * dropping the colours. Encoder and decoder must agree on the line break and on which sequences
 * carry no character.
 */
#include "ansi/ansi_writer.h"

#include <optional>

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
  // Starting from the first cell's own attribute puts its colours in the header, so the loop's
  // first comparison is between two equal attributes.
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
      // The 3 bytes of the cursor save are counted in: 66 bytes plus a 1-byte t make exactly 70
      // and stay, while 67 would make 71 and start a new line.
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

namespace {

bool SaveAnsiFile(Machine& m, std::string_view name, bool mustBeNew) {
  Files& files = RuntimeOf(m).files;
  name = name.substr(0, kMaxName);
  for (int attempt = 0;; ++attempt) {
    int handle = 0;
    if (mustBeNew) {
      const std::optional<int> h = files.CreateNew(name);
      if (!h) return false;
      handle = *h;
    } else {
      handle = files.Create(name);
    }
    const std::string file = BuildAnsiFile(m.ColourBuffer());
    m.VideoCells(kSavedRows * kColumns);
    files.Write(handle, file.data(), file.size());
    const DosStatus s = files.TryClose(handle);
    if (!s.Failed()) return true;
    if (s.error == kDosFileExists) return false;
    // Only a temporary lost on attempt 0 goes round again; on attempt 1 it goes to Fail like other
    // errors.
    if (!(s.temporaryLost && attempt == 0)) files.Fail(s);
  }
}

}  // namespace

void WriteAnsiFile(Machine& m, std::string_view name) { SaveAnsiFile(m, name, false); }

bool WriteNewAnsiFile(Machine& m, std::string_view name) { return SaveAnsiFile(m, name, true); }

std::vector<uint8_t> AnsiFileCharacters(std::string_view file, size_t count) {
  std::vector<uint8_t> out;
  const std::string_view lineBreak = "\x1b[s\r\n\x1b[u";
  size_t i = 0;
  while (i < file.size() && out.size() < count) {
    // Tested before the general case, which accepts only m and J: the s and u here would otherwise
    // come out as characters, along with CR and LF.
    if (file.substr(i, lineBreak.size()) == lineBreak) {
      i += lineBreak.size();
      continue;
    }
    // An attribute change or the header's clear: parameters, then the letter.
    if (file[i] == '\x1b' && i + 1 < file.size() && file[i + 1] == '[') {
      size_t j = i + 2;
      while (j < file.size() && ((file[j] >= '0' && file[j] <= '9') || file[j] == ';')) ++j;
      if (j < file.size() && (file[j] == 'm' || file[j] == 'J')) {
        i = j + 1;
        continue;
      }
    }
    out.push_back(static_cast<uint8_t>(file[i++]));
  }
  return out;
}

}  // namespace kolt
