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
  BiosDataArea& bda = m_.bda();
  // Only the 80x25 colour text mode is modelled; every request gets it.
  (void)mode;
  bda.SetVideoMode(3);
  bda.SetColumns(80);
  bda.SetCrtcPort(0x3D4);
  bda.SetLastRow(24);
  bda.SetCharHeight(16);
  bda.SetVgaFlags(BiosDataArea::kNineDot | BiosDataArea::kFourHundredLines);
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
  m_.bda().SetCursorShape(cx);
  m_.crtc().SetReg(0x0A, static_cast<uint8_t>(cx >> 8));
  m_.crtc().SetReg(0x0B, static_cast<uint8_t>(cx & 0x1F));
  m_.Spend_us(Machine::kBiosCost_us);
}

void Bios::SetCursorPosition(uint8_t col, uint8_t row) {
  m_.bda().SetCursor(col, row);
  m_.crtc().SetCursorLocation(static_cast<uint16_t>(row * 80 + col));
}

uint8_t Bios::CursorColumn() const { return m_.bda().CursorColumn(); }
uint8_t Bios::CursorRow() const { return m_.bda().CursorRow(); }

uint8_t Bios::GetMode() {
  m_.Spend_us(Machine::kBiosCost_us);
  return m_.bda().VideoMode();
}

std::optional<KeyPair> Bios::KeyStatus() {
  keyStatusAt_us_ = m_.Now_us() + 1;  // never equal to "no call yet"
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
  keyReadAt_us_ = m_.Now_us() + 1;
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

bool Bios::WaitingForAnyKey(uint64_t within_us) const {
  return keyStatusAt_us_ > keyReadAt_us_ && m_.Now_us() + 1 - keyStatusAt_us_ <= within_us;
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
  BiosDataArea& bda = m_.bda();
  uint32_t count = bda.TickCount() + 1;
  if (count >= kTicksPerDay) {
    count = 0;
    bda.SetMidnight(true);
  }
  bda.SetTickCount(count);
}

}  // namespace kolt
