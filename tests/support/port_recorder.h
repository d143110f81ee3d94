// Decodes the port writes of a Machine into DAC block writes and scroll
// origins, so tests can check the register traffic itself.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/machine.h"

namespace kolt {

// One run of DAC data after a write index, with the frame it started in.
struct DacWrite {
  uint64_t frame;
  uint8_t first;
  std::vector<uint8_t> data;
};

// One complete origin setting: start address, then row scan and panning.
struct OriginWrite {
  uint64_t frame;  // frame in which the panning byte went out
  uint16_t start;
  uint8_t presetRowScan;
  uint8_t pan;
  bool startOutsideRetrace;  // both start address bytes written while a frame is shown
  bool scanInRetrace;        // row scan and panning written during retrace
  bool interruptsOff;        // every register write with interrupts disabled
};

class PortRecorder {
 public:
  explicit PortRecorder(Machine& m) : m_(m) {
    m.portTrace = [this](uint16_t port, uint8_t value, uint64_t) { OnWrite(port, value); };
  }
  ~PortRecorder() { m_.portTrace = nullptr; }
  PortRecorder(const PortRecorder&) = delete;
  PortRecorder& operator=(const PortRecorder&) = delete;

  std::vector<DacWrite> dac;
  std::vector<OriginWrite> origins;

 private:
  void OnWrite(uint16_t port, uint8_t value) {
    switch (port) {
      case 0x3C8: dac.push_back({m_.Frame(), value, {}}); break;
      case 0x3C9:
        if (!dac.empty()) dac.back().data.push_back(value);
        break;
      case 0x3D4:
        crtcIndex_ = value;
        if (value == 0x0C) pending_ = {0, 0, 0, 0, true, true, true};
        Check(value == 0x08);
        break;
      case 0x3D5:
        if (crtcIndex_ == 0x0C) pending_.start = static_cast<uint16_t>(value << 8 | (pending_.start & 0xFF));
        if (crtcIndex_ == 0x0D) pending_.start = static_cast<uint16_t>((pending_.start & 0xFF00) | value);
        if (crtcIndex_ == 0x08) pending_.presetRowScan = value;
        Check(crtcIndex_ == 0x08);
        break;
      case 0x3C0:
        Check(true);
        if (!panIndexSeen_) {
          panIndexSeen_ = value == 0x33;
          break;
        }
        panIndexSeen_ = false;
        pending_.pan = value;
        pending_.frame = m_.Frame();
        origins.push_back(pending_);
        break;
      default: break;
    }
  }
  // Start address bytes belong outside retrace, row scan and panning inside.
  void Check(bool wantRetrace) {
    if (m_.InterruptsEnabled()) pending_.interruptsOff = false;
    if (wantRetrace && !m_.InRetrace()) pending_.scanInRetrace = false;
    if (!wantRetrace && m_.InRetrace()) pending_.startOutsideRetrace = false;
  }

  Machine& m_;
  uint8_t crtcIndex_ = 0;
  bool panIndexSeen_ = false;
  OriginWrite pending_{};
};

}  // namespace kolt
