// Include and negated file-name masks from the command line, and the matcher.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kolt {

// MaskList::Options bits.
inline constexpr uint8_t kMaskKeepCase = 0x01;  // names and masks compared as typed, not upper-cased
inline constexpr uint8_t kMaskExtended = 0x02;  // a leading negation, quotes and brackets mean something
inline constexpr uint8_t kMaskDefaults = 0x80;  // an empty part of a mask (or a name's directory) is "*"
inline constexpr uint8_t kMaskStandard = kMaskDefaults | kMaskExtended;

struct MaskEntry {
  std::string Text;  // at most 127 characters
  bool Include = true;
};

struct MaskList {
  std::array<MaskEntry, 32> Entries;
  uint16_t NegatedCount = 0;
  uint16_t Count = 0;
  char DirSeparator = '\\';
  char NegationChar = '~';
  char QuoteChar = '"';
  uint8_t Options = kMaskStandard;
  uint8_t PartWidth = 12;
};

void InitMaskList(MaskList& list);
void AddMask(MaskList& list, std::string_view Text);
bool MatchMaskList(const MaskList& list, std::string_view Name);
void DoneMaskList(MaskList& list);
std::string StripQuotes(const MaskList& list, std::string_view Text);
void UpperCaseText(std::string& Text);

}  // namespace kolt
