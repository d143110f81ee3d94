#include "platform/bios.h"

#include "platform/machine.h"

namespace kolt {

namespace {
constexpr int kKeyStatusSource = 0x10016;  // a spin source apart from every port
constexpr uint32_t kTicksPerDay = 0x1800B0;
}  // namespace

void Bios::Reset() {
  SetMode(3);
  m_.ClearKeys();
}

void Bios::SetMode(uint8_t mode) {
  auto& bda = m_.BiosData();
  // Only the 80x25 colour text mode is modelled; every request gets it.
  (void)mode;
  bda[kVideoMode] = 3;
  bda[kColumns] = 80;
  bda[kColumns + 1] = 0;
  bda[kCrtcPort] = 0xD4;
  bda[kCrtcPort + 1] = 0x03;
  bda[kRows] = 24;
  bda[kCharHeight] = 16;
  bda[kCharHeight + 1] = 0;
  bda[kVgaFlags] = 0x11;  // bit 0: 9-dot characters; bit 4: 400 scan lines
  // A mode set clears the whole 32 KiB text buffer to blank cells.
  uint8_t* vram = m_.ColourBuffer();
  for (int i = 0; i < VgaView::kVramBytes; i += 2) {
    vram[i] = 0x20;
    vram[i + 1] = 0x07;
  }
  m_.crtc().Reset();
  m_.attr().Reset();
  m_.dac().LoadDefaultPalette();
  SetCursorShape(0x0D0E);
  SetCursorPosition(0, 0);
  m_.Spend_us(Machine::kBiosCost_us);
}

void Bios::SetCursorShape(uint16_t cx) {
  auto& bda = m_.BiosData();
  bda[kCursorShape] = static_cast<uint8_t>(cx);
  bda[kCursorShape + 1] = static_cast<uint8_t>(cx >> 8);
  m_.crtc().SetReg(0x0A, static_cast<uint8_t>(cx >> 8));
  m_.crtc().SetReg(0x0B, static_cast<uint8_t>(cx & 0x1F));
  m_.Spend_us(Machine::kBiosCost_us);
}

void Bios::SetCursorPosition(uint8_t col, uint8_t row) {
  auto& bda = m_.BiosData();
  bda[kCursorPos] = col;
  bda[kCursorPos + 1] = row;
  m_.crtc().SetCursorLocation(static_cast<uint16_t>(row * 80 + col));
}

uint8_t Bios::CursorColumn() const { return m_.BiosData()[kCursorPos]; }
uint8_t Bios::CursorRow() const { return m_.BiosData()[kCursorPos + 1]; }

uint8_t Bios::GetMode() {
  m_.Spend_us(Machine::kBiosCost_us);
  return m_.BiosData()[kVideoMode];
}

std::optional<KeyPair> Bios::KeyStatus() {
  auto k = m_.keyboard().Peek();
  if (!k && m_.Spinning(kKeyStatusSource, 0) && !m_.host().InputClosed()) {
    // The program is spinning on the key status: keys arrive at frame
    // boundaries, so nothing can change before the next one.
    m_.Idle();
    k = m_.keyboard().Peek();
  }
  m_.Spend_us(Machine::kBiosCost_us);
  m_.NotePoll();
  return k;
}

std::optional<KeyPair> Bios::ReadKey() {
  for (;;) {
    if (auto k = m_.keyboard().Pop()) {
      m_.RefillKeyboard();
      m_.Spend_us(Machine::kBiosCost_us);
      return k;
    }
    // Nothing will ever come: waiting would be forever.
    if (m_.host().InputClosed()) return std::nullopt;
    m_.Idle();
  }
}

bool Bios::InputClosed() { return !m_.keyboard().Peek() && m_.host().InputClosed(); }

bool Bios::Wait(uint32_t us) {
  m_.Spend_us(us);
  return false;
}

bool Bios::KeyboardInterrupt(KeyPair k) {
  if (m_.keyboard().Push(k)) return true;
  RefuseKey();
  return false;
}

void Bios::RefuseKey() {
  // Full buffer: the BIOS answers with a short beep and drops the key.
  Timer& t = m_.timer();
  if (!beeping_) {
    savedCount_ = t.Channel2Count();
    saved61_ = t.Port61();
    speakerWritesAtBeep_ = t.SpeakerWrites();
    t.SetChannel2Count(Timer::kInputHz / kFullBufferBeep_hz);
    t.SetPort61(static_cast<uint8_t>(saved61_ | 3));
    beeping_ = true;
  }
  beepEnds_us_ = m_.Now_us() + kFullBufferBeep_us;
}

void Bios::Tick() {
  if (beeping_ && m_.Now_us() >= beepEnds_us_) {
    beeping_ = false;
    // A program that set the speaker during the beep keeps what it set.
    Timer& t = m_.timer();
    if (t.SpeakerWrites() == speakerWritesAtBeep_) {
      t.SetChannel2Count(savedCount_);
      t.SetPort61(saved61_);
    }
  }
}

void Bios::TimerTick() {
  auto& bda = m_.BiosData();
  uint32_t count = static_cast<uint32_t>(bda[kTickCount] | bda[kTickCount + 1] << 8 |
                                         bda[kTickCount + 2] << 16 | bda[kTickCount + 3] << 24);
  if (++count >= kTicksPerDay) {
    count = 0;
    bda[kMidnight] = 1;
  }
  for (int i = 0; i < 4; ++i) bda[kTickCount + i] = static_cast<uint8_t>(count >> (8 * i));
}

}  // namespace kolt
