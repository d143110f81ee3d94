#include "input/editor.h"

#include "platform/machine.h"
#include "runtime/runtime.h"

namespace kolt {

namespace {

constexpr size_t kMaxString = 255;

enum : uint8_t { kExtended = 0, kBackspace = 8, kEnter = 13, kCtrlY = 25, kEsc = 27 };
enum : uint8_t { kHome = 71, kLeft = 75, kRight = 77, kEnd = 79, kIns = 82, kDel = 83 };

uint8_t UpCase(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 0x20) : c; }

bool IsCommand(uint8_t c) {
  return c == kExtended || c == kBackspace || c == kEnter || c == kCtrlY || c == kEsc;
}

bool InString(std::string_view set, uint8_t c) {
  return set.find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsAlnum(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The state of one EditField call.
class Editor {
 public:
  Editor(Machine& m, const EditorState& state, std::string& text, int column, int row, int width,
         uint8_t slotChar, bool masked)
      : con_(ConsoleOf(m)),
        state_(state),
        text_(text),
        column_(column),
        row_(row),
        width_(width),
        slot_(static_cast<char>(slotChar)),
        masked_(masked) {}

  void Run(Machine& m, std::string_view initialIn, FieldKind kind, bool upperCase) {
    const std::string initial(initialIn.substr(0, kMaxString));
    FlushKeys(m);
    text_.clear();
    MoveTo(0);
    Slots(width_);
    MoveTo(0);
    FlushKeys(m);
    text_ = initial;
    Show(text_);
    cursor_ = text_.size();

    uint8_t key = 0;
    do {
      key = con_.ReadKeyByte();
      if (upperCase) key = UpCase(key);
      if (!IsCommand(key) && !InFieldClass(kind, key)) {
        Beep(m);
        continue;
      }
      switch (key) {
        case kExtended:
          EndFirstKey();
          // The scan code goes through the same upper-casing as a character
          // and becomes the last byte read, so Ctrl-Left (73h) acts as Del.
          key = UpCase(con_.ReadKeyByte());
          ScanCode(m, key);
          FlushKeys(m);
          break;
        case kBackspace:
          if (cursor_ == 0) {
            Beep(m);
          } else {
            EndFirstKey();
            DeleteLeft();
          }
          break;
        case kEnter: break;
        case kCtrlY:
          text_.clear();
          MoveTo(0);
          Slots(width_);
          firstKeyPending_ = false;
          MoveTo(0);
          cursor_ = 0;
          break;
        case kEsc: text_ = initial; break;
        default: Typed(key); break;
      }
    } while (key != kEnter && key != kEsc);
    FlushKeys(m);
  }

 private:
  void MoveTo(size_t cursor) { con_.MoveCursor(column_ + static_cast<int>(cursor), row_); }
  void Slots(int count) {
    for (int i = 0; i < count; ++i) con_.PutText(static_cast<uint8_t>(slot_));
  }
  void Show(std::string_view s) {
    if (masked_) {
      for (size_t i = 0; i < s.size(); ++i) con_.PutText(state_.MaskChar);
    } else {
      con_.PutText(s);
    }
  }
  std::string_view After() const { return std::string_view(text_).substr(cursor_); }

  // A first key that is no typed character: the text is written again where
  // it stands, which changes nothing on the screen but ends the state in
  // which typing replaces it.
  void EndFirstKey() {
    if (!firstKeyPending_) return;
    firstKeyPending_ = false;
    MoveTo(0);
    Show(text_);
  }

  void ScanCode(Machine& m, uint8_t scan) {
    switch (scan) {
      case kHome:
        MoveTo(0);
        cursor_ = 0;
        break;
      case kLeft:
        if (cursor_ >= 1) {
          MoveTo(cursor_ - 1);
          --cursor_;
        } else {
          Beep(m);
        }
        break;
      case kRight:
        if (cursor_ < text_.size()) {
          MoveTo(cursor_ + 1);
          ++cursor_;
        } else {
          Beep(m);
        }
        break;
      case kEnd:
        MoveTo(text_.size());
        cursor_ = text_.size();
        break;
      case kIns: insertMode_ = !insertMode_; break;
      case kDel:
        if (cursor_ < text_.size()) {
          text_.erase(cursor_, 1);
          MoveTo(cursor_);
          Show(After());
          Slots(1);
          MoveTo(cursor_);
        }
        break;
      default: Beep(m); break;
    }
  }

  void DeleteLeft() {
    text_.erase(cursor_ - 1, 1);
    // The console's backspace moves without erasing, hence the slot between.
    const char stepBack[3] = {'\x08', slot_, '\x08'};
    con_.PutText(std::string_view(stepBack, 3));
    --cursor_;
    MoveTo(cursor_);
    Show(After());
    if (static_cast<int>(text_.size()) < width_) Slots(width_ - static_cast<int>(text_.size()));
    MoveTo(cursor_);
  }

  void Typed(uint8_t c) {
    if (firstKeyPending_) {
      // The first character replaces the initial text, however long it is.
      text_.clear();
      MoveTo(0);
      cursor_ = 0;
      Slots(width_);
      MoveTo(0);
      firstKeyPending_ = false;
    }
    // After the reset the text is empty, so this only ever drops the first
    // character of a field of width 0, which must stay empty.
    const auto length = static_cast<int>(text_.size());
    if (length > width_ || (insertMode_ && length == width_) ||
        (!insertMode_ && length == width_ && static_cast<int>(cursor_) == width_)) {
      return;
    }
    const char ch = static_cast<char>(c);
    if (insertMode_) {
      text_.insert(cursor_, 1, ch);
      ++cursor_;
      MoveTo(cursor_ - 1);
      Show(std::string_view(&ch, 1));
      Show(After());
      MoveTo(cursor_);
    } else {
      if (cursor_ < text_.size()) {
        text_[cursor_] = ch;
      } else {
        text_.push_back(ch);
      }
      ++cursor_;
      Show(std::string_view(&ch, 1));
    }
  }

  Console& con_;
  const EditorState& state_;
  std::string& text_;
  const int column_, row_, width_;
  const char slot_;
  const bool masked_;
  size_t cursor_ = 0;
  bool insertMode_ = true;
  bool firstKeyPending_ = true;
};

}  // namespace

bool InFieldClass(FieldKind kind, uint8_t c) {
  switch (kind) {
    case AsciiText: return c >= 0x20 && c <= 0x7E;
    case ExtendedText: return (c >= 0x20 && c <= 0xFE) && c != 0xB7 && c != 0xE3;
    case FileNameText: return IsAlnum(c) || InString("~!@#$%^&()-_{}.", c);
    case FileMaskText: return InFieldClass(FileNameText, c) || c == '?' || c == '*';
    case PathMaskText: return InFieldClass(FileMaskText, c) || c == ':' || c == '\\';
    case NumericText: return InString("1234567890.-+/", c);
    case YesNo: return InString("ynYN", c);
  }
  return false;
}

void EditField(Machine& m, const EditorState& state, std::string& Text, std::string_view Initial,
               FieldKind Kind, uint8_t Width, uint8_t Column, uint8_t Row, uint8_t SlotChar, bool Masked,
               bool UpperCase) {
  Editor editor(m, state, Text, Column, Row, Width, SlotChar, Masked);
  editor.Run(m, Initial, Kind, UpperCase);
}

// The refusing beep: a short low tone.
constexpr uint16_t kBeep_hz = 300;
constexpr uint16_t kBeep_ms = 30;

void Beep(Machine& m) {
  ConsoleOf(m).ToneOn(kBeep_hz);
  BiosWait(m, kBeep_ms);
  ConsoleOf(m).ToneOff();
}

void BiosWait(Machine& m, uint16_t Ms) {
  // int 15h AH=86h takes CX:DX microseconds; a BIOS without it sets carry and
  // the wait is skipped, which is as good as any for a beep.
  const uint32_t us = static_cast<uint32_t>(Ms) * 1000u;
  (void)m.bios().Wait(us);
}

void FlushKeys(Machine& m) {
  Console& con = ConsoleOf(m);
  while (con.KeyWaiting()) (void)con.ReadKeyByte();
}

}  // namespace kolt
