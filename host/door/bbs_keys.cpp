#include "host/door/bbs_keys.h"

#include "host/core/bios_keys.h"
#include "host/core/cp437.h"

namespace kolt {

namespace {

std::optional<NamedKey> BbsKey(const InputToken& t) {
  if (t.kind == InputToken::Kind::kControl && t.code == 0x7F) return NamedKey::kDel;
  if (t.kind != InputToken::Kind::kCsi) return std::nullopt;
  if (t.text == "K") return NamedKey::kEnd;
  if (t.text == "V") return NamedKey::kPgUp;
  if (t.text == "U") return NamedKey::kPgDn;
  if (t.text == "@") return NamedKey::kIns;
  return std::nullopt;
}

}  // namespace

void BbsKeyDecoder::Feed(std::string_view bytes, uint64_t now_us, bool bbs) {
  if (!bbs) {
    parser_.Feed(bytes, now_us);
    return;
  }
  std::string utf8;
  for (const char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x80) {
      utf8 += c;
    } else {
      utf8 += Cp437ToUtf8(b);
    }
  }
  parser_.Feed(utf8, now_us);
}

void MapBbsInputToken(const InputToken& token, std::vector<KeyEvent>& out) {
  if (const auto key = BbsKey(token)) {
    if (const auto pair = BiosKeyFor(*key, token.alt ? KeyMod::kAlt : KeyMod::kNone)) {
      out.push_back({KeyEvent::Kind::kKey, *pair});
    }
    return;
  }
  MapInputToken(token, out);
}

}  // namespace kolt
