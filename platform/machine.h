// The modelled PC: one object owning every device, the model clock and the
// services of the BIOS and DOS. Nothing here does host I/O
// except the DOS file services, which work inside one directory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/bios.h"
#include "platform/bios_data.h"
#include "platform/dos.h"
#include "platform/host_link.h"
#include "platform/keyboard.h"
#include "platform/sound_device.h"
#include "platform/timer.h"
#include "platform/vga_attr.h"
#include "platform/vga_crtc.h"
#include "platform/vga_dac.h"
#include "platform/vga_status.h"
#include "platform/vga_view.h"

namespace kolt {

// How the program ends: thrown by Dos::Terminate and caught by whoever runs the
// program (main, a test). `report` is the run-time error line, empty for an
// ordinary end.
struct ProgramEnd {
  static constexpr int kBreakCode = 130;  // the break key's end, as a shell reports Ctrl-C
  int code = 0;
  std::string report;
  // The run-time error came from writing the application: the caller is told.
  bool saveFailed = false;
};

// The program's run-time library, resident in memory while the program runs.
// The PC owns it, so it ends with the PC, and reaches it only through the
// Ctrl-Break vector (int 1Bh).
class Resident {
 public:
  virtual ~Resident() = default;
  // Ctrl-Break was pressed; called at the next frame boundary. May end the program.
  virtual void OnBreak() {}
  // The user has hung up (HostLink::HungUp); called at each frame boundary
  // from then on. May end the program.
  virtual void OnHangUp() {}
};

class Machine {
 public:
  static constexpr uint64_t kPortCost_us = 1;      // one ISA bus access
  static constexpr uint64_t kBiosCost_us = 1;      // one BIOS or DOS call
  static constexpr uint64_t kVideoCost_us = 1;     // one cell of video memory over the ISA bus
  static constexpr double kFrameRate_hz = 70.086;  // 720x400 text mode
  static constexpr uint64_t kRetraceLength_us = 64;

  struct Options {
    std::vector<std::string> args;  // command-line words
    std::string directory = ".";    // where DOS files live
    uint64_t clockSeed = 0;         // DOS clock at power-on, in 1/100 s since midnight
    uint32_t heapBytes = 400 * 1024;
    SweepSettings sweep = {};  // what a start tidies (KOLT_SWEEP)
  };

  Machine();
  explicit Machine(Options options);
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // --- time ------------------------------------------------------------
  uint64_t Now_us() const { return now_us_; }
  uint64_t Frame() const { return frame_; }
  static uint64_t FrameStart_us(uint64_t frame);
  // Let model time pass (a cost or a wait), processing frame boundaries.
  void Spend_us(uint64_t us);
  void AdvanceTo_us(uint64_t t);
  // Nothing to do until something happens: on to the next frame boundary.
  void Idle();
  bool InRetrace() const;

  // --- ports -----------------------------------------------------------
  uint8_t In(uint16_t port);
  void Out(uint16_t port, uint8_t value);
  // Spin detection for polling loops: true once a source has given the same
  // answer kSpinPolls times in a row with nothing else costing time in
  // between. Call NotePoll after the poll's own cost.
  static constexpr int kSpinPolls = 32;
  bool Spinning(int source, int answer);
  void NotePoll() { spinAt_us_ = now_us_; }
  // While interrupts are off a timer tick waits, and runs as they come back on.
  void CliSti(bool enabled);
  bool InterruptsEnabled() const { return interruptsEnabled_; }
  // Test hook: every port write with its model time.
  std::function<void(uint16_t port, uint8_t value, uint64_t t_us)> portTrace;

  // --- memory ----------------------------------------------------------
  // Colour text buffer B800:0000, 32 KiB.
  uint8_t* ColourBuffer() { return vram_.data(); }
  const uint8_t* ColourBuffer() const { return vram_.data(); }
  // Segment:offset access to the two text windows; B000h is unbacked on a
  // colour VGA (reads FFh, writes lost). The card sits on the ISA bus, so a
  // cell read or written (byte or word) costs kVideoCost_us, as a port does;
  // code writing the buffer through ColourBuffer() pays with VideoCells.
  uint8_t PeekByte(uint16_t segment, uint16_t offset);
  void PokeByte(uint16_t segment, uint16_t offset, uint8_t v);
  uint16_t PeekWord(uint16_t segment, uint16_t offset);
  void PokeWord(uint16_t segment, uint16_t offset, uint16_t v);
  void VideoCells(uint64_t cells) { Spend_us(cells * kVideoCost_us); }
  // BIOS data area, segment 40h: its fields, and its bytes as memory.
  BiosDataArea& bda() { return biosData_; }
  const BiosDataArea& bda() const { return biosData_; }
  std::array<uint8_t, 256>& BiosData() { return biosData_.Bytes(); }

  // --- devices and services ----------------------------------------------
  VgaDac& dac() { return dac_; }
  VgaCrtc& crtc() { return crtc_; }
  VgaAttr& attr() { return attr_; }
  Keyboard& keyboard() { return keyboard_; }

  // --- keys from the host --------------------------------------------------
  // The one way every host hands typed keys to the PC, in the order typed.
  // The BIOS buffer holds 15; the rest wait here and go in as the program
  // reads, so a paste or a fast typist loses nothing, and a flush of the
  // buffer (read while a key is waiting) takes these too. A runaway paste is
  // bounded: past kMaxPendingKeys waiting, a key gets the BIOS's full-buffer
  // beep and is dropped (false).
  static constexpr size_t kMaxPendingKeys = 4096;
  bool PressKey(KeyPair k);
  // Ctrl-Break: ends the program at the next key read or frame boundary.
  void PressBreak() { keyboard_.RaiseBreak(); }
  size_t PendingKeys() const { return pendingKeys_.size(); }
  SoundDevice& sound() { return sound_; }
  Timer& timer() { return timer_; }
  Bios& bios() { return bios_; }
  // The run-time library in memory, null until the program's run-time installs itself.
  Resident* resident() { return resident_.get(); }
  void SetResident(std::unique_ptr<Resident> r) { resident_ = std::move(r); }
  Dos& dos() { return dos_; }

  void SetHost(HostLink* host) { host_ = host ? host : &nullHost_; }
  HostLink& host() { return *host_; }
  // Snapshot for a display host.
  void FillView(VgaView& view) const;

 private:
  void CrossFrame();
  uint8_t ReadInputStatus();
  void TimerInterrupt();
  // The BIOS buffer has room again: move waiting keys in.
  void RefillKeyboard();
  void ClearKeys();

  uint64_t now_us_ = 0;
  uint64_t frame_ = 0;
  uint64_t frameStart_us_ = 0;                // start of frame_
  uint64_t nextFrame_us_ = FrameStart_us(1);  // start of frame_ + 1
  bool interruptsEnabled_ = true;
  bool tickPending_ = false;
  int spinSource_ = -1;
  int spinAnswer_ = -1;
  int spinCount_ = 0;
  uint64_t spinAt_us_ = ~uint64_t{0};

  std::array<uint8_t, VgaView::kVramBytes> vram_{};
  BiosDataArea biosData_;
  VgaDac dac_;
  VgaCrtc crtc_;
  VgaAttr attr_;
  Keyboard keyboard_;
  std::deque<KeyPair> pendingKeys_;
  SoundDevice sound_;
  Timer timer_{sound_};
  HostLink nullHost_;
  HostLink* host_ = &nullHost_;
  Bios bios_;
  Dos dos_;
  // Last, so it goes first: it may refer to the devices above.
  std::unique_ptr<Resident> resident_;

  friend class Bios;
};

}  // namespace kolt
