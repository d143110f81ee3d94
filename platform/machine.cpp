#include "platform/machine.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kolt {

namespace {
constexpr uint16_t kColourSeg = 0xB800, kMonoSeg = 0xB000;
}  // namespace

Machine::Machine() : Machine(Options{}) {}

Machine::Machine(Options o)
    : bios_(*this),
      dos_(*this, o.args, std::move(o.directory), o.clockSeed, o.heapBytes, std::move(o.sweep)) {
  bios_.Reset();
}

uint64_t Machine::FrameStart_us(uint64_t frame) {
  return static_cast<uint64_t>(std::llround(static_cast<double>(frame) * 1e6 / kFrameRate_hz));
}

bool Machine::InRetrace() const { return now_us_ - frameStart_us_ < kRetraceLength_us; }

void Machine::Spend_us(uint64_t us) { AdvanceTo_us(now_us_ + us); }

void Machine::AdvanceTo_us(uint64_t t) {
  for (;;) {
    const uint64_t tick = timer_.NextTick_us();
    if (tick <= t && tick <= nextFrame_us_) {
      now_us_ = std::max(now_us_, tick);
      timer_.TickDone();
      TimerInterrupt();
    } else if (nextFrame_us_ <= t) {
      now_us_ = nextFrame_us_;
      CrossFrame();
    } else {
      break;
    }
  }
  if (t > now_us_) now_us_ = t;
}

// IRQ 0: the BIOS counts the tick in its data area and calls the user tick
// (int 1Ch), where the module player runs.
void Machine::TimerInterrupt() {
  if (!interruptsEnabled_) {
    tickPending_ = true;
    return;
  }
  tickPending_ = false;
  bios_.TimerTick();
  sound_.Tick();
}

void Machine::CliSti(bool enabled) {
  interruptsEnabled_ = enabled;
  if (enabled && tickPending_) TimerInterrupt();
}

void Machine::CrossFrame() {
  ++frame_;
  frameStart_us_ = nextFrame_us_;
  nextFrame_us_ = FrameStart_us(frame_ + 1);
  bios_.Tick();
  host_->AudioUpTo(*this, now_us_);
  host_->OnFrame(*this, frame_);
  if (keyboard_.BreakPending() && resident_) resident_->OnBreak();
  if (resident_ && host_->HungUp()) resident_->OnHangUp();
}

bool Machine::PressKey(KeyPair k) {
  if (pendingKeys_.empty() && keyboard_.Count() < Keyboard::kCapacity) return bios_.KeyboardInterrupt(k);
  if (pendingKeys_.size() >= kMaxPendingKeys) {
    bios_.RefuseKey();
    return false;
  }
  pendingKeys_.push_back(k);
  return true;
}

void Machine::RefillKeyboard() {
  while (!pendingKeys_.empty() && keyboard_.Push(pendingKeys_.front())) pendingKeys_.pop_front();
}

void Machine::ClearKeys() {
  keyboard_.Clear();
  pendingKeys_.clear();
}

bool Machine::Spinning(int source, int answer) {
  const bool consecutive = source == spinSource_ && answer == spinAnswer_ && now_us_ == spinAt_us_;
  spinCount_ = consecutive ? spinCount_ + 1 : 0;
  spinSource_ = source;
  spinAnswer_ = answer;
  if (spinCount_ < kSpinPolls) return false;
  spinCount_ = 0;
  return true;
}

void Machine::Idle() {
  host_->OnIdle(*this);
  AdvanceTo_us(nextFrame_us_);
}

uint8_t Machine::ReadInputStatus() {
  const bool retrace = InRetrace();
  uint8_t v = InputStatus::Value(retrace);
  attr_.ResetFlipFlop();
  if (Spinning(InputStatus::kPort, v)) {
    // A program polling the status register sees nothing change before the
    // next edge of the retrace bit: go there.
    const uint64_t edge = retrace ? frameStart_us_ + kRetraceLength_us : nextFrame_us_;
    if (!retrace) host_->OnIdle(*this);
    AdvanceTo_us(edge);
    v = InputStatus::Value(InRetrace());
  }
  return v;
}

uint8_t Machine::In(uint16_t port) {
  uint8_t v = 0xFF;
  switch (port) {
    case InputStatus::kPort: v = ReadInputStatus(); break;
    case 0x3C7: v = dac_.State(); break;
    case 0x3C8: v = dac_.WriteIndex(); break;
    case 0x3C9: v = dac_.ReadData(); break;
    case 0x3D4: v = crtc_.Index(); break;
    case 0x3D5: v = crtc_.ReadData(); break;
    case 0x3C0: v = attr_.ReadIndex(); break;
    case 0x3C1: v = attr_.ReadData(); break;
    case 0x40:
    case 0x41:
    case 0x42:
    case 0x61: v = timer_.In(port, now_us_); break;
    case 0x388:
    case 0x389: v = sound_.PortRead(port); break;
    default: break;
  }
  Spend_us(kPortCost_us);
  NotePoll();
  return v;
}

void Machine::Out(uint16_t port, uint8_t value) {
  if (portTrace) portTrace(port, value, now_us_);
  switch (port) {
    case 0x3C7: dac_.WriteReadIndex(value); break;
    case 0x3C8: dac_.WriteWriteIndex(value); break;
    case 0x3C9: dac_.WriteData(value); break;
    case 0x3D4: crtc_.WriteIndex(value); break;
    case 0x3D5: crtc_.WriteData(value); break;
    case 0x3C0: attr_.Write(value); break;
    case 0x40:
    case 0x41:
    case 0x42:
    case 0x43:
    case 0x61: timer_.Out(port, value, now_us_); break;
    case 0x388:
    case 0x389: sound_.PortWrite(port, value); break;
    default: break;
  }
  Spend_us(kPortCost_us);
}

namespace {
bool IsVideo(uint16_t segment) { return segment == kColourSeg || segment == kMonoSeg; }
}  // namespace

uint8_t Machine::PeekByte(uint16_t segment, uint16_t offset) {
  if (IsVideo(segment)) VideoCells(1);
  if (segment == kColourSeg && offset < vram_.size()) return vram_[offset];
  if (segment == 0x40) return biosData_.Bytes()[offset & 0xFF];
  return 0xFF;
}

void Machine::PokeByte(uint16_t segment, uint16_t offset, uint8_t v) {
  if (IsVideo(segment)) VideoCells(1);
  if (segment == kColourSeg && offset < vram_.size())
    vram_[offset] = v;
  else if (segment == 0x40)
    biosData_.Bytes()[offset & 0xFF] = v;
}

// A word is one cell: one access on the card's 16-bit path.
uint16_t Machine::PeekWord(uint16_t segment, uint16_t offset) {
  if (IsVideo(segment)) VideoCells(1);
  auto byte = [&](uint16_t o) -> uint8_t {
    if (segment == kColourSeg && o < vram_.size()) return vram_[o];
    if (segment == 0x40) return biosData_.Bytes()[o & 0xFF];
    return 0xFF;
  };
  return static_cast<uint16_t>(byte(offset) | byte(static_cast<uint16_t>(offset + 1)) << 8);
}

void Machine::PokeWord(uint16_t segment, uint16_t offset, uint16_t v) {
  if (IsVideo(segment)) VideoCells(1);
  auto store = [&](uint16_t o, uint8_t b) {
    if (segment == kColourSeg && o < vram_.size())
      vram_[o] = b;
    else if (segment == 0x40)
      biosData_.Bytes()[o & 0xFF] = b;
  };
  store(offset, static_cast<uint8_t>(v));
  store(static_cast<uint16_t>(offset + 1), static_cast<uint8_t>(v >> 8));
}

void Machine::FillView(VgaView& view) const {
  view.vram = vram_;
  view.dac = dac_.Entries();
  for (int i = 0; i < 16; ++i) view.acPalette[i] = attr_.PaletteReg(i);
  view.acModeControl = attr_.ModeControl();
  view.pelPanning = attr_.PelPanning();
  view.startAddress = crtc_.StartAddress();
  view.presetRowScan = crtc_.PresetRowScan();
  view.cursorStart = crtc_.CursorStart();
  view.cursorEnd = crtc_.CursorEnd();
  view.cursorLocation = crtc_.CursorLocation();
  view.charHeight = static_cast<uint8_t>(crtc_.MaxScanLine() + 1);
  view.nineDot = biosData_.NineDot();
  view.frame = frame_;
}

}  // namespace kolt
