// The HSC-tracker module format, shared by the player and the tools that
// write or inspect modules.
//
// Module layout:
//   0     128 instruments x 12 bytes: bytes 0-10 go to the operator registers
//         23h 20h 43h 40h 63h 60h 83h 80h C0h E3h E0h (carrier before
//         modulator, plus the channel's operator offsets), except that the
//         key-scale level codes in bits 7-6 of bytes 2 and 3 rank the other
//         way round from the chip's: 01 is the steepest (6 dB an octave), 10
//         1.5 and 11 3 dB an octave. The high nibble of byte 11 is a
//         fine-tune, 0-15 F-number steps up, added to every note of the
//         instrument.
//   1536  order list, 51 bytes: 00h-7Fh a pattern; 80h-B1h go on at the order
//         in the low bits; anything above ends the list (play starts over).
//   1587  patterns of 64 rows x 9 channels x (note, effect).
//
// Pattern cells:
//   note 00h       nothing new
//   note 01h-60h   key on (note - 1) = octave * 12 + semitone; 61h-7Eh are
//                  above the chip's eight octaves and ignored
//   note 7Fh       key off
//   note bit 7     the effect byte (bit 7 ignored) selects the instrument:
//                  the channel is keyed off and the instrument loaded; a
//                  note still ringing there is cut (both operators silent
//                  until the channel's next note)
//   effect 01h     pattern break: the next row is row 0 of the next order
//   effect 1x/2x   slide up/down by x F-number steps, once, on the row's
//                  tick; the block stays (F-number held within 0-1023)
//   effect 5x      percussion (other players of the format ignore it, so
//                  our tunes do without): 0 rhythm mode off; 1 bass drum, 2 snare,
//                  3 tom-tom, 4 cymbal, 5 hi-hat: rhythm mode on and that
//                  instrument struck (channels 6-8 give the drums their
//                  sounds and pitches, notes there only set the pitch)
//   effect 6x      feedback x (0-7) of the channel's modulator
//   effect Ax/Bx   carrier/modulator volume x: total level 4 * x, so 0 is
//                  the loudest and each step 3 dB quieter
//   effect Cx      instrument volume: the carrier, and the modulator too when
//                  it is heard (additive connection)
//   effect Dx      position jump: the next row is row 0 of order x
//   effect Fx      speed: x + 1 ticks a row, from this row on
// Volumes set by effects hold until the channel's next instrument change.
// Speed starts at 2 ticks a row; channel c starts on instrument c (the
// musician's 1-9).
//
// A module shorter than its order list plays nothing. A pattern cut short by
// the module's end is played up to its last whole row, and the tune then
// starts over as at the end of the order list; nothing past the end is read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kolt::hsc {

inline constexpr size_t kInstrumentCount = 128;
inline constexpr size_t kInstrumentBytes = 12;
inline constexpr size_t kOrderOffset = kInstrumentCount * kInstrumentBytes;  // 1536
inline constexpr int kOrderLength = 51;
inline constexpr size_t kPatternOffset = kOrderOffset + kOrderLength;  // 1587
inline constexpr int kRows = 64;
inline constexpr int kChannels = 9;
inline constexpr size_t kRowBytes = size_t{kChannels} * 2;
inline constexpr size_t kPatternBytes = kRowBytes * kRows;
inline constexpr int kMaxPatterns = 50;
inline constexpr size_t kMaxModuleBytes = kPatternOffset + kPatternBytes * kMaxPatterns;  // 59,187

// Note byte values with a meaning of their own.
inline constexpr uint8_t kNoteEmpty = 0x00;
inline constexpr uint8_t kNoteKeyOff = 0x7F;
inline constexpr uint8_t kNoteInstrument = 0x80;
// Order list: 80h-B1h jump to the order in the low bits, anything above ends.
inline constexpr uint8_t kOrderJump = 0x80;
inline constexpr uint8_t kOrderLastJump = 0xB1;
inline constexpr uint8_t kOrderEnd = 0xFF;

}  // namespace kolt::hsc
