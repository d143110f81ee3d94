// Which file holds a candidate's application. Aliases that agree in their
// first eight characters share one 8.3 name (DarkAngel and DarkAngelX are
// both DARKANGE.PPC), so the file a candidate saved is told by the alias it
// shows, and a second candidate's goes under the short names DOS-era tools
// made for such names: DARKAN~1.PPC, DARKAN~2.PPC.
#include <optional>
#include <string>
#include <vector>

#include "ansi/ansi_writer.h"
#include "app/screens.h"
#include "platform/machine.h"
#include "runtime/run_error.h"
#include "runtime/runtime.h"

namespace kolt {

namespace {

constexpr uint8_t kAnyEntry = 0x3F;
constexpr uint8_t kDirectoryAttr = 0x10;
constexpr size_t kColumns = 80;
// The alias slot of the form: "[" at column 24 of row 3, the 30 cells, "]".
constexpr size_t kSlotStart = 2 * kColumns + 24, kSlotWidth = 30;
constexpr uint8_t kImageSlotChar = 250, kEditedSlotChar = '.';
// ~1 to ~9 are always looked at; ~10 to ~99 only as far as they are in use,
// as saves fill them in order.
constexpr int kAlwaysShort = 9, kShortNames = 99;
constexpr int kSaveRounds = 12;
// A saved form is some 10 KiB; anything much larger is no form of ours.
constexpr size_t kMaxFormBytes = 64 * 1024;
const std::string_view kFormHeader = "\x1b[2J\x1b[0m\x1b[";

// The normalised alias from the characters of the form's first three rows.
std::optional<std::string> AliasInSlot(const std::vector<uint8_t>& chars) {
  if (chars.size() < kSlotStart + kSlotWidth + 1 || chars[kSlotStart - 1] != '[' ||
      chars[kSlotStart + kSlotWidth] != ']') {
    return std::nullopt;
  }
  std::string text(chars.begin() + kSlotStart, chars.begin() + kSlotStart + kSlotWidth);
  while (!text.empty() &&
         (static_cast<uint8_t>(text.back()) == kImageSlotChar || text.back() == kEditedSlotChar))
    text.pop_back();
  AppState s;
  s.Alias = std::move(text);
  NormaliseAlias(s);
  return s.Alias;
}

// The alias an existing file shows; nullopt when it holds no form of ours
// (or cannot be read), which nobody's alias claims.
std::optional<std::string> SavedAlias(Program& p, const std::string& name) {
  Files& files = RuntimeOf(p.m).files;
  const std::optional<int> handle = files.Open(name);
  if (!handle) return std::nullopt;
  std::string body;
  char buf[4096];
  bool ok = true;
  while (body.size() <= kMaxFormBytes) {
    const std::optional<size_t> n = files.Read(*handle, buf, sizeof buf);
    if (!n) ok = false;
    if (!n || *n == 0) break;
    body.append(buf, *n);
  }
  p.m.dos().CloseFile(*handle);
  if (!ok || body.size() > kMaxFormBytes || body.rfind(kFormHeader, 0) != 0) return std::nullopt;
  return AliasInSlot(AnsiFileCharacters(body, kSlotStart + kSlotWidth + 1));
}

bool SameCandidate(const AppState& s, const std::string& alias) {
  return alias == s.Alias || (!s.AliasShown.empty() && alias == s.AliasShown);
}

// An entry of these names that is no other candidate's: a directory (the
// save then refuses it, as for any name), one this run saved under this
// alias, a file not of ours, or a form showing this alias.
bool OfThisCandidate(Program& p, const std::string& name, const Dos::DirEntry& entry) {
  if (entry.attr & kDirectoryAttr) return true;
  for (const auto& [alias, saved] : p.state.SavedFiles)
    if (alias == p.state.Alias && saved == name) return true;
  const std::optional<std::string> alias = SavedAlias(p, name);
  return !alias || SameCandidate(p.state, *alias);
}

// Past ~9 a name is looked at only when the one before it is in use.
bool LookFurther(size_t i, bool lastInUse) { return i <= static_cast<size_t>(kAlwaysShort) || lastInUse; }

}  // namespace

std::string ShownAlias(Machine& m) {
  std::vector<uint8_t> chars;
  const uint8_t* cells = m.ColourBuffer();
  for (size_t i = 0; i < kSlotStart + kSlotWidth + 1; ++i) chars.push_back(cells[i * 2]);
  return AliasInSlot(chars).value_or("");
}

std::vector<std::string> ApplicationNames(std::string_view given) {
  const std::string plain = Dos::HostName83(given);
  std::vector<std::string> names = {plain};
  const size_t dot = plain.find('.');
  const std::string base = plain.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : plain.substr(dot);
  for (int n = 1; n <= kShortNames; ++n) {
    const std::string number = "~" + std::to_string(n);
    std::string stem = base.substr(0, 8 - number.size());
    while (stem.size() > 1 && stem.back() == ' ') stem.pop_back();
    names.push_back(stem + number);
    names.back() += ext;
  }
  return names;
}

std::optional<Dos::DirEntry> FindApplication(Program& p, std::string_view extension) {
  Files& files = RuntimeOf(p.m).files;
  const std::string given = p.state.Alias + std::string(extension);
  // No alias given: nothing to find (the search names nothing).
  if (p.state.Alias.empty()) return files.FindFirst(given, kAnyEntry);
  const std::vector<std::string> names = ApplicationNames(given);
  bool inUse = true;
  for (size_t i = 0; i < names.size() && LookFurther(i, inUse); ++i) {
    std::optional<Dos::DirEntry> entry = files.FindFirst(names[i], kAnyEntry);
    inUse = entry.has_value();
    if (entry && OfThisCandidate(p, names[i], *entry)) return entry;
  }
  return std::nullopt;
}

void SaveApplication(Program& p) {
  Files& files = RuntimeOf(p.m).files;
  const std::string given = p.state.Alias + p.state.RoleExtension;
  const std::vector<std::string> names = ApplicationNames(given);
  // The plain name is handed over as formed, the short names as DOS made them.
  auto nameFor = [&](size_t i) { return i == 0 ? given : names[i]; };
  for (int round = 0; round < kSaveRounds; ++round) {
    std::optional<size_t> free;
    bool inUse = true;
    for (size_t i = 0; i < names.size() && LookFurther(i, inUse); ++i) {
      const std::optional<Dos::DirEntry> entry = files.FindFirst(names[i], kAnyEntry);
      inUse = entry.has_value();
      if (!entry) {
        if (!free) free = i;
      } else if (OfThisCandidate(p, names[i], *entry)) {
        WriteAnsiFile(p.m, nameFor(i));  // the candidate's own: replaced
        p.state.SavedFiles.emplace_back(p.state.Alias, names[i]);
        return;
      }
    }
    if (!free) break;
    if (WriteNewAnsiFile(p.m, nameFor(*free))) {
      p.state.SavedFiles.emplace_back(p.state.Alias, names[*free]);
      return;
    }
    // Another copy took that name meanwhile: look again.
  }
  RunError(kErrAccessDenied,
           "creating " + names[0] + ": other candidates' applications hold all its " +
               std::to_string(names.size()) + " names, or took them first",
           true);
}

}  // namespace kolt
