#include "host/door/telnet.h"

namespace kolt {

namespace {

bool WeDo(uint8_t option) {
  return option == Telnet::kEcho || option == Telnet::kSuppressGoAhead || option == Telnet::kBinary;
}
// The client echoing as well as we do would show every key twice.
bool TheyMay(uint8_t option) {
  return option == Telnet::kSuppressGoAhead || option == Telnet::kBinary || option == Telnet::kTerminalType ||
         option == Telnet::kWindowSize;
}

}  // namespace

std::string Telnet::Opening() {
  Ask(kWill, kEcho);
  Ask(kWill, kSuppressGoAhead);
  Ask(kWill, kBinary);
  Ask(kDo, kSuppressGoAhead);
  Ask(kDo, kBinary);
  Ask(kDo, kTerminalType);
  Ask(kDo, kWindowSize);
  RequestTerminalType();
  return TakeReplies();
}

void Telnet::Send(uint8_t verb, uint8_t option) {
  replies_ += static_cast<char>(kIac);
  replies_ += static_cast<char>(verb);
  replies_ += static_cast<char>(option);
}

void Telnet::Ask(uint8_t verb, uint8_t option) {
  std::array<State, 256>& side = (verb == kWill || verb == kWont) ? us_ : him_;
  const bool on = verb == kWill || verb == kDo;
  State& s = side[option];
  if (on && (s == State::kNo || s == State::kWantNo)) {
    s = State::kWantYes;
    Send(verb, option);
  } else if (!on && (s == State::kYes || s == State::kWantYes)) {
    s = State::kWantNo;
    Send(verb, option);
  }
}

void Telnet::RequestTerminalType() {
  replies_ += static_cast<char>(kIac);
  replies_ += static_cast<char>(kSb);
  replies_ += static_cast<char>(kTerminalType);
  replies_ += static_cast<char>(kSend);
  replies_ += static_cast<char>(kIac);
  replies_ += static_cast<char>(kSe);
  typeAsked_ = true;
}

bool Telnet::TerminalTypePending() const {
  if (him_[kTerminalType] == State::kNo || him_[kTerminalType] == State::kWantNo) return false;
  return typeAsked_;
}

bool Telnet::AskTerminalTypeAgain() {
  if (him_[kTerminalType] != State::kYes || types_.size() >= kMaxTerminalTypes) return false;
  RequestTerminalType();
  return true;
}

std::string Telnet::TakeReplies() {
  std::string r;
  r.swap(replies_);
  return r;
}

void Telnet::Command(uint8_t verb, uint8_t option) {
  const bool ours = verb == kDo || verb == kDont;
  const bool on = verb == kWill || verb == kDo;
  State& s = ours ? us_[option] : him_[option];
  const bool allowed = ours ? WeDo(option) : TheyMay(option);
  const uint8_t yes = ours ? kWill : kDo, no = ours ? kWont : kDont;
  switch (s) {
    case State::kNo:
      if (!on) break;
      if (allowed) {
        s = State::kYes;
        Send(yes, option);
      } else {
        Send(no, option);
      }
      break;
    case State::kYes:
      if (!on) {
        s = State::kNo;
        Send(no, option);
      }
      break;
    case State::kWantYes: s = on ? State::kYes : State::kNo; break;
    case State::kWantNo: s = State::kNo; break;
  }
  if (!ours && option == kTerminalType && s == State::kYes && !typeAsked_) RequestTerminalType();
  if (!ours && option == kTerminalType && s == State::kNo) typeAsked_ = false;
}

void Telnet::Subnegotiation() {
  if (sbOverflow_ || sb_.empty()) return;
  const auto option = static_cast<uint8_t>(sb_[0]);
  if (option == kTerminalType && sb_.size() >= 2 && static_cast<uint8_t>(sb_[1]) == kIs) {
    std::string name = sb_.substr(2);
    bool printable = !name.empty() && name.size() <= kMaxTerminalType;
    for (char& c : name) {
      if (c <= 0x20 || c >= 0x7F) printable = false;
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (types_.size() < kMaxTerminalTypes) types_.push_back(printable ? name : std::string());
    typeAsked_ = false;
    // A board may have agreed on the option with the client before we came.
    him_[kTerminalType] = State::kYes;
  } else if (option == kWindowSize && sb_.size() == 5) {
    auto byte = [&](size_t i) { return static_cast<int>(static_cast<uint8_t>(sb_[i])); };
    size_ = WindowSize{byte(1) << 8 | byte(2), byte(3) << 8 | byte(4)};
  }
}

void Telnet::DataByte(uint8_t b, std::string& keys) {
  const bool wasCr = afterCr_;
  afterCr_ = false;
  if (b == '\r') {
    keys += '\r';
    afterCr_ = true;
  } else if (b == '\n') {
    if (!wasCr) keys += '\r';  // a client that ends lines with LF alone
  } else if (b != 0) {
    keys += static_cast<char>(b);
  }
}

void Telnet::Feed(std::string_view in, std::string& keys) {
  for (const char ch : in) {
    const auto b = static_cast<uint8_t>(ch);
    switch (parse_) {
      case Parse::kData:
        if (b == kIac) {
          parse_ = Parse::kIac;
        } else {
          DataByte(b, keys);
        }
        break;
      case Parse::kIac:
        parse_ = Parse::kData;
        if (b == kIac) {
          DataByte(b, keys);
        } else if (b >= kWill) {
          verb_ = b;
          parse_ = Parse::kVerb;
        } else if (b == kSb) {
          sb_.clear();
          sbOverflow_ = false;
          parse_ = Parse::kSb;
        } else if (b == kIp || b == kBrk) {
          keys += '\x03';  // the client's interrupt key: our break key
          afterCr_ = false;
        } else if (b == kEc) {
          keys += '\x08';
          afterCr_ = false;
        }
        break;  // NOP, DM, GA, AO, AYT, EL, a stray SE: nothing to do
      case Parse::kVerb:
        Command(verb_, b);
        parse_ = Parse::kData;
        break;
      case Parse::kSb:
        if (b == kIac) {
          parse_ = Parse::kSbIac;
        } else if (sb_.size() < kMaxSubnegotiation) {
          sb_ += static_cast<char>(b);
        } else {
          sbOverflow_ = true;
        }
        break;
      case Parse::kSbIac:
        if (b == kSe) {
          Subnegotiation();
          parse_ = Parse::kData;
        } else if (b == kIac) {
          if (sb_.size() < kMaxSubnegotiation) {
            sb_ += static_cast<char>(b);
          } else {
            sbOverflow_ = true;
          }
          parse_ = Parse::kSb;
        } else {
          // Any other command ends a subnegotiation that lost its SE.
          parse_ = Parse::kIac;
          sbOverflow_ = true;
          Feed(std::string_view(&ch, 1), keys);
        }
        break;
    }
  }
}

void Telnet::Escape(std::string_view data, std::string& out) const {
  const bool binary = us_[kBinary] == State::kYes;
  for (size_t i = 0; i < data.size(); ++i) {
    const char c = data[i];
    out += c;
    if (static_cast<uint8_t>(c) == kIac) {
      out += c;
    } else if (c == '\r' && !binary && (i + 1 >= data.size() || data[i + 1] != '\n')) {
      out += '\0';
    }
  }
}

}  // namespace kolt
