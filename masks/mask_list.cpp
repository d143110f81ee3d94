#include "masks/mask_list.h"

#include <bitset>

namespace kolt {

namespace {

constexpr size_t kMaxString = 255;  // every string of the program is a short string
constexpr size_t kMaxMaskText = 127;

using ByteSet = std::bitset<256>;

struct Parts {
  std::string dir, base, ext;
};

// Working state of one MatchMaskList call: the list's options and the two
// scratch sets that a set element fills.
struct Matcher {
  const MaskList& list;
  ByteSet includeSet;
  ByteSet excludeSet;

  size_t Width() const { return list.PartWidth; }

  Parts SplitName(std::string_view textIn) const {
    std::string text(textIn.substr(0, kMaxString));
    if ((list.Options & kMaskKeepCase) == 0) UpperCaseText(text);
    const size_t length = text.size();
    // 1-based positions, 0 for none.
    size_t lastSep = 0;
    for (size_t i = 0; i < length; ++i) {
      if (text[i] == list.DirSeparator) lastSep = i + 1;
    }
    // From the end towards the start, so that a dot inside a bracket group is
    // seen after its closer; the leftmost dot outside one wins.
    size_t dotPos = length + 1;
    bool inside = false;
    for (size_t i = length; i >= 1; --i) {
      const char c = text[i - 1];
      if (!inside) {
        if (c == '.') dotPos = i;
        if (c == ')' || c == ']' || c == '}') inside = true;
      } else if (c == '(' || c == '[' || c == '{') {
        inside = false;
      }
    }
    Parts p;
    p.dir = text.substr(0, lastSep);
    if (dotPos > lastSep + 1) p.base = text.substr(lastSep, dotPos - 1 - lastSep);
    if (dotPos <= length) p.ext = text.substr(dotPos - 1);
    return p;
  }

  void PadPart(std::string& part) const {
    if (part.size() < Width()) part.append(Width() - part.size(), ' ');
  }

  // Positions are 1-based; a position past the end of the part's text holds
  // no character: it equals nothing and is in no set.
  static bool At(const std::string& s, size_t pos, char c) {
    return pos >= 1 && pos <= s.size() && s[pos - 1] == c;
  }

  void ParseSetItem(const std::string& m, char closer, size_t& position) {
    const auto stops = [&](size_t pos) { return pos >= Width() || pos > m.size() || m[pos - 1] == closer; };
    while (!stops(position) && m[position - 1] == ',') ++position;
    if (stops(position)) return;
    std::string item;
    while (!stops(position) && m[position - 1] != ',') item.push_back(m[position++ - 1]);
    bool negated = false;
    if (!item.empty() && item[0] == list.NegationChar) {
      negated = true;
      item.erase(0, 1);
    }
    item = StripQuotes(list, item);
    ByteSet& target = negated ? excludeSet : includeSet;
    if (item.size() == 3 && item[1] == '-') {
      const auto from = static_cast<uint8_t>(item[0]), to = static_cast<uint8_t>(item[2]);
      for (unsigned v = from; v <= to; ++v) target.set(v);
    } else {
      for (const char c : item) target.set(static_cast<uint8_t>(c));
    }
  }

  // Reads the items of a set element opening at j; returns the position of
  // its closer, or where the compared positions ran out.
  size_t ParseSet(const std::string& m, size_t j, char closer) {
    includeSet.reset();
    excludeSet.reset();
    size_t position = j + 1;
    // Every item ends before PartWidth, so each call either moves on or the
    // loop ends; the guard against a stuck position is belt and braces.
    while (position < Width() && position <= m.size() && m[position - 1] != closer) {
      const size_t before = position;
      ParseSetItem(m, closer, position);
      if (position == before) break;
    }
    if (includeSet.none()) includeSet.set();
    includeSet &= ~excludeSet;
    return position;
  }

  bool InSet(const std::string& n, size_t k) const {
    return k >= 1 && k <= n.size() && includeSet.test(static_cast<uint8_t>(n[k - 1]));
  }

  bool MatchPart(std::string namePart, std::string maskPart) {
    std::string& n = namePart;
    std::string& m = maskPart;
    PadPart(n);
    PadPart(m);
    const bool extended = (list.Options & kMaskExtended) != 0;
    size_t j = 1, k = 1;
    bool ok = true;
    for (;;) {
      bool run = false;
      const char c = m[j - 1];
      if (c == '*') {
        j = Width();
      } else if (extended && c == '(') {
        // The first character is taken even when it is ')'. A group that opens
        // at the last compared position of a part no longer than PartWidth has
        // no character after it: it stays empty and fails.
        std::string group;
        size_t p = j + 1;
        if (p <= m.size()) group.push_back(m[p - 1]);
        ++p;
        while (p < Width() && p <= m.size() && m[p - 1] != ')') group.push_back(m[p++ - 1]);
        j = p;
        group = StripQuotes(list, group);
        ok = !group.empty() && k <= n.size() && n.find(group, k - 1) != std::string::npos;
      } else if (extended && c == '[') {
        // Opening at the last compared position, the set has no items and so
        // holds every byte, like "[]".
        j = ParseSet(m, j, ']');
        ok = InSet(n, k);
      } else if (extended && c == '{') {
        j = ParseSet(m, j, '}');
        while (k <= Width() && InSet(n, k)) ++k;
        run = true;
      } else if (c == '?') {
        // any one character
      } else {
        ok = At(n, k, c);
      }
      ++j;
      if (!run) ++k;
      if (!ok || j > Width() || k > Width() || At(m, j, '*')) return ok;
    }
  }
};

}  // namespace

void InitMaskList(MaskList& list) {
  list.Count = 0;
  list.NegatedCount = 0;
  list.DirSeparator = '\\';
  list.NegationChar = '~';
  list.QuoteChar = '"';
  list.Options = kMaskStandard;
  list.PartWidth = 12;
}

void AddMask(MaskList& list, std::string_view textIn) {
  std::string text(textIn.substr(0, kMaxString));
  if (text.empty()) return;
  bool include = true;
  if ((list.Options & kMaskExtended) != 0) {
    if (text[0] == list.NegationChar) {
      ++list.NegatedCount;
      include = false;
      text.erase(0, 1);
    }
    text = StripQuotes(list, text);
  }
  if (list.Count >= list.Entries.size()) return;
  if (text.empty()) return;
  MaskEntry& e = list.Entries[list.Count++];
  e.Text = text.substr(0, kMaxMaskText);
  e.Include = include;
}

bool MatchMaskList(const MaskList& list, std::string_view name) {
  if (list.Count == 0) return true;
  // A part shorter than one position would leave nothing to compare.
  if (list.PartWidth == 0) return list.NegatedCount == list.Count;
  Matcher matcher{list, {}, {}};
  int matched = 0;
  bool negatedHit = false;
  const bool defaults = (list.Options & kMaskDefaults) != 0;
  for (size_t i = 0; i < list.Count && i < list.Entries.size(); ++i) {
    const MaskEntry& e = list.Entries[i];
    Parts nameParts = matcher.SplitName(name);
    Parts maskParts = matcher.SplitName(e.Text);
    if (nameParts.ext.empty()) nameParts.ext = ".   ";
    if (defaults) {
      if (maskParts.base.empty()) maskParts.base = "*";
      if (maskParts.ext.empty()) maskParts.ext = ".*";
      if (nameParts.dir.empty()) nameParts.dir = "*";
      if (maskParts.dir.empty()) maskParts.dir = "*";
    }
    const bool hit = matcher.MatchPart(nameParts.dir, maskParts.dir) &&
                     matcher.MatchPart(nameParts.base, maskParts.base) &&
                     matcher.MatchPart(nameParts.ext, maskParts.ext);
    if (hit) {
      ++matched;
      if (!e.Include) negatedHit = true;
    }
  }
  if (list.NegatedCount == list.Count && matched == 0) return true;
  return (matched > 0) != negatedHit;
}

void DoneMaskList(MaskList& list) { list.Count = 0; }

std::string StripQuotes(const MaskList& list, std::string_view text) {
  if (text.empty()) return {};
  if (text.front() == list.QuoteChar && text.back() == list.QuoteChar) {
    if (text.size() == 1) return {};
    return std::string(text.substr(1, text.size() - 2));
  }
  return std::string(text);
}

void UpperCaseText(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  }
}

}  // namespace kolt
