#include "tools/kolt_play/vgm_writer.h"

#include <algorithm>
#include <cstring>

namespace kolt::play {

namespace {

void Put32(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void VgmWriter::WaitUntil(uint64_t sample) {
  const uint64_t target = std::max(VgmSamples(sample), at_);
  uint64_t left = target - at_;
  while (left > 0) {
    // 62h and 63h wait one frame of 60 and 50 Hz; 7nh waits n + 1.
    if (left == 735) {
      data_.push_back(0x62);
      left = 0;
    } else if (left == 882) {
      data_.push_back(0x63);
      left = 0;
    } else if (left <= 16) {
      data_.push_back(static_cast<uint8_t>(0x70 + left - 1));
      left = 0;
    } else {
      const uint64_t n = std::min<uint64_t>(left, 0xFFFF);
      data_.push_back(0x61);
      data_.push_back(static_cast<uint8_t>(n));
      data_.push_back(static_cast<uint8_t>(n >> 8));
      left -= n;
    }
  }
  at_ = target;
}

void VgmWriter::Write(uint8_t reg, uint8_t value, uint64_t sample) {
  WaitUntil(sample);
  // On a card a key-off and the key-on after it are one bus write apart, and
  // the chip sees the note end; players that apply a whole sample's writes
  // at once would not, so the key-on waits a sample.
  if (keyOffAt_ && *keyOffAt_ == at_) {
    data_.push_back(0x70);
    ++at_;
  }
  keyOffAt_.reset();
  data_.push_back(0x5A);
  data_.push_back(reg);
  data_.push_back(value);
  const bool keyReg = (reg >= 0xB0 && reg <= 0xB8) || reg == 0xBD;
  const uint8_t keyBits = reg == 0xBD ? 0x1F : 0x20;
  if (keyReg && (regs_[reg] & keyBits & ~value) != 0) keyOffAt_ = at_;
  regs_[reg] = value;
}

VgmWriter::Mark VgmWriter::MarkHere(uint64_t sample) {
  WaitUntil(sample);
  return Mark{data_.size(), at_};
}

void VgmWriter::SetLoop(const Mark& mark) {
  looped_ = true;
  loop_ = mark;
}

std::vector<uint8_t> VgmWriter::Finish(uint64_t sample) {
  WaitUntil(sample);
  data_.push_back(0x66);
  std::vector<uint8_t> file(kHeaderBytes, 0);
  std::memcpy(file.data(), "Vgm ", 4);
  Put32(file, 0x04, kHeaderBytes + data_.size() - 4);
  Put32(file, 0x08, kVersion);
  Put32(file, 0x18, at_);
  if (looped_) {
    Put32(file, 0x1C, kHeaderBytes + loop_.offset - 0x1C);
    Put32(file, 0x20, at_ - loop_.vgmSamples);
  }
  Put32(file, 0x34, kHeaderBytes - 0x34);
  Put32(file, 0x50, kYm3812Clock_hz);
  file.insert(file.end(), data_.begin(), data_.end());
  return file;
}

}  // namespace kolt::play
