// Random mask words and names: the matcher always gives a verdict and never
// reads outside a part.
#include <cstddef>
#include <cstdint>
#include <string>

#include "masks/mask_list.h"

using namespace kolt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Words separated by NUL; the last word is the name tested.
  MaskList list;
  InitMaskList(list);
  std::string word;
  std::string last;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      AddMask(list, word);
      last = word;
      word.clear();
    } else if (word.size() < 300) {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  volatile bool verdict = MatchMaskList(list, word);
  (void)verdict;
  (void)last;
  DoneMaskList(list);
  return 0;
}
