// The telnet layer: negotiation, IAC both ways, the forms of Enter, and
// everything split across reads at any byte.
#include "host/door/telnet.h"

#include <gtest/gtest.h>

#include <string>

namespace kolt {

namespace {

std::string Cmd(uint8_t verb, uint8_t option) {
  return {static_cast<char>(Telnet::kIac), static_cast<char>(verb), static_cast<char>(option)};
}
std::string Sb(uint8_t option, const std::string& body) {
  return std::string{static_cast<char>(Telnet::kIac), static_cast<char>(Telnet::kSb),
                     static_cast<char>(option)} +
         body + std::string{static_cast<char>(Telnet::kIac), static_cast<char>(Telnet::kSe)};
}
const std::string kSendType = Sb(Telnet::kTerminalType, std::string(1, '\x01'));

std::string Keys(Telnet& t, const std::string& in) {
  std::string keys;
  t.Feed(in, keys);
  return keys;
}

TEST(Telnet, OpeningOffersEchoAndGoAheadAndAsksForTypeAndSize) {
  Telnet t;
  const std::string open = t.Opening();
  for (const std::string& want :
       {Cmd(Telnet::kWill, Telnet::kEcho), Cmd(Telnet::kWill, Telnet::kSuppressGoAhead),
        Cmd(Telnet::kWill, Telnet::kBinary), Cmd(Telnet::kDo, Telnet::kBinary),
        Cmd(Telnet::kDo, Telnet::kTerminalType), Cmd(Telnet::kDo, Telnet::kWindowSize), kSendType}) {
    EXPECT_NE(open.find(want), std::string::npos);
  }
  // The request for the type follows the DO, so a client that agrees reads it after agreeing.
  EXPECT_LT(open.find(Cmd(Telnet::kDo, Telnet::kTerminalType)), open.find(kSendType));
  EXPECT_TRUE(t.TerminalTypePending());
  EXPECT_FALSE(t.Ours(Telnet::kEcho));
}

// Each row: what the client sends after our opening, what we answer, and
// whether our side / the client's side of the option ends up on.
TEST(Telnet, NegotiationAnswersOnceAndNeverAnswersAnAnswer) {
  struct Case {
    const char* what;
    std::string in, replies;
    uint8_t option;
    bool ours, theirs;
  } const kCases[] = {
      {"agrees to our echo", Cmd(Telnet::kDo, Telnet::kEcho), "", Telnet::kEcho, true, false},
      {"refuses our echo", Cmd(Telnet::kDont, Telnet::kEcho), "", Telnet::kEcho, false, false},
      {"agrees twice: the second is noise", Cmd(Telnet::kDo, Telnet::kEcho) + Cmd(Telnet::kDo, Telnet::kEcho),
       "", Telnet::kEcho, true, false},
      {"offers to echo itself: refused", Cmd(Telnet::kWill, Telnet::kEcho), Cmd(Telnet::kDont, Telnet::kEcho),
       Telnet::kEcho, false, false},
      {"agrees to send its size", Cmd(Telnet::kWill, Telnet::kWindowSize), "", Telnet::kWindowSize, false,
       true},
      {"refuses binary from its side", Cmd(Telnet::kWont, Telnet::kBinary), "", Telnet::kBinary, false,
       false},
      {"agrees binary both ways", Cmd(Telnet::kDo, Telnet::kBinary) + Cmd(Telnet::kWill, Telnet::kBinary), "",
       Telnet::kBinary, true, true},
      {"asks for an option we lack", Cmd(Telnet::kDo, 39), Cmd(Telnet::kWont, 39), 39, false, false},
      {"offers an option we lack", Cmd(Telnet::kWill, 39), Cmd(Telnet::kDont, 39), 39, false, false},
      {"offers one we lack twice: answered twice, as it changed nothing",
       Cmd(Telnet::kWill, 39) + Cmd(Telnet::kWill, 39), Cmd(Telnet::kDont, 39) + Cmd(Telnet::kDont, 39), 39,
       false, false},
      {"takes back agreed echo", Cmd(Telnet::kDo, Telnet::kEcho) + Cmd(Telnet::kDont, Telnet::kEcho),
       Cmd(Telnet::kWont, Telnet::kEcho), Telnet::kEcho, false, false},
      {"says no to what is already off", Cmd(Telnet::kWont, 39), "", 39, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Telnet t;
    t.Opening();
    EXPECT_EQ(Keys(t, c.in), "");
    EXPECT_EQ(t.TakeReplies(), c.replies);
    EXPECT_EQ(t.Ours(c.option), c.ours);
    EXPECT_EQ(t.Theirs(c.option), c.theirs);
  }
}

TEST(Telnet, TerminalTypeAndWindowSize) {
  Telnet t;
  t.Opening();
  EXPECT_EQ(Keys(t, Cmd(Telnet::kWill, Telnet::kTerminalType)), "");
  // Already asked in the opening: agreeing does not bring a second request.
  EXPECT_EQ(t.TakeReplies(), "");
  EXPECT_TRUE(t.TerminalTypePending());
  EXPECT_EQ(Keys(t, Sb(Telnet::kTerminalType, std::string(1, '\0') + "XTERM-256color")), "");
  EXPECT_FALSE(t.TerminalTypePending());
  ASSERT_EQ(t.TerminalTypes().size(), 1u);
  EXPECT_EQ(t.TerminalTypes()[0], "xterm-256color");
  EXPECT_TRUE(t.AskTerminalTypeAgain());
  EXPECT_EQ(t.TakeReplies(), kSendType);
  EXPECT_TRUE(t.TerminalTypePending());

  // Width 256 and height 255: the FFh byte doubled inside the subnegotiation.
  EXPECT_EQ(Keys(t, Sb(Telnet::kWindowSize, std::string("\x01\x00\x00\xff\xff", 5))), "");
  ASSERT_TRUE(t.Size());
  EXPECT_EQ(*t.Size(), (Telnet::WindowSize{256, 255}));
  EXPECT_EQ(Keys(t, Sb(Telnet::kWindowSize, std::string("\x00\x50\x00\x19", 4))), "");
  EXPECT_EQ(*t.Size(), (Telnet::WindowSize{80, 25}));
  // The wrong length is not a size.
  EXPECT_EQ(Keys(t, Sb(Telnet::kWindowSize, std::string("\x00\x28\x00", 3))), "");
  EXPECT_EQ(*t.Size(), (Telnet::WindowSize{80, 25}));
}

TEST(Telnet, TerminalTypesThatAreNoNames) {
  struct Case {
    std::string body;
    const char* recorded;
  } const kCases[] = {
      {std::string(1, '\0') + "ANSI", "ansi"},
      {std::string(1, '\0') + "", ""},
      {std::string(1, '\0') + "ans i", ""},
      {std::string(1, '\0') + "ansi\x1b[2J", ""},
      {std::string(1, '\0') + std::string(41, 'a'), ""},
      {std::string(1, '\0') + std::string(40, 'a'), "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
  };
  for (const Case& c : kCases) {
    Telnet t;
    t.Opening();
    EXPECT_EQ(Keys(t, Sb(Telnet::kTerminalType, c.body)), "");
    ASSERT_EQ(t.TerminalTypes().size(), 1u) << c.recorded;
    EXPECT_EQ(t.TerminalTypes()[0], c.recorded);
  }
  // A subnegotiation longer than any we read is dropped whole, and what follows is read.
  Telnet t;
  t.Opening();
  EXPECT_EQ(Keys(t, Sb(Telnet::kTerminalType, std::string(1, '\0') + std::string(500, 'x')) + "ok"), "ok");
  EXPECT_TRUE(t.TerminalTypes().empty());
  EXPECT_TRUE(t.TerminalTypePending());
  // A refusal ends the wait for a type.
  EXPECT_EQ(Keys(t, Cmd(Telnet::kWont, Telnet::kTerminalType)), "");
  EXPECT_FALSE(t.TerminalTypePending());
  EXPECT_FALSE(t.AskTerminalTypeAgain());
}

TEST(Telnet, KeysWithTheProtocolTakenOut) {
  struct Case {
    std::string in, keys;
  } const kCases[] = {
      {"abc", "abc"},
      {"\r\n", "\r"},
      {std::string("\r\0", 2), "\r"},
      {"\r", "\r"},
      {"\n", "\r"},
      {"\r\r\n", "\r\r"},
      {"\r\n\n", "\r\r"},
      {std::string("a\0b", 3), "ab"},
      {"\xff\xff", "\xff"},
      {"\xff\xff\xff\xff", "\xff\xff"},
      {"a\xff\xf1z", "az"},                // NOP
      {"\xff\xf4", "\x03"},                // interrupt process: the break key
      {"\xff\xf3", "\x03"},                // break
      {"\xff\xf7", "\x08"},                // erase character
      {"\xff\xf6\xff\xf9\xff\xf2x", "x"},  // are you there, go ahead, data mark
      {"\xff\xf0y", "y"},                  // a stray SE
      {"\x1b[A\x1b[3~", "\x1b[A\x1b[3~"},
      {Sb(Telnet::kTerminalType, std::string(1, '\0') + "vt100") + "q", "q"},
      // A command inside a subnegotiation that lost its SE ends it.
      {std::string("\xff\xfa\x18\0vt1\xff\xf4"
                   "a",
                   10),
       "\x03"
       "a"},
  };
  for (const Case& c : kCases) {
    Telnet t;
    t.Opening();
    EXPECT_EQ(Keys(t, c.in), c.keys) << testing::PrintToString(c.in);
  }
}

// Every input read whole, then read in two pieces cut at every byte, then one
// byte a read: the same keys, the same answers, the same findings.
TEST(Telnet, SplitAnywhereReadsTheSame) {
  const std::string stream = Cmd(Telnet::kDo, Telnet::kEcho) + "a\r" + std::string("\0", 1) + "b\r" +
                             Cmd(Telnet::kWill, Telnet::kTerminalType) + "\nc\xff\xff" +
                             Sb(Telnet::kTerminalType, std::string(1, '\0') + "SyncTERM") +
                             Sb(Telnet::kWindowSize, std::string("\x00\x84\x00\xff\xff", 5)) + "\r" +
                             Cmd(Telnet::kWill, 77) + "\n\x1b[B\xff\xf4";
  Telnet ref;
  ref.Opening();
  const std::string keys = Keys(ref, stream);
  const std::string replies = ref.TakeReplies();
  // A command between CR and LF leaves them one Enter.
  EXPECT_EQ(keys, std::string("a\rb\rc\xff\r\x1b[B\x03"));
  EXPECT_EQ(replies, Cmd(Telnet::kDont, 77));
  auto check = [&](const std::vector<size_t>& cuts) {
    Telnet t;
    t.Opening();
    std::string k, r;
    size_t from = 0;
    for (size_t cut : cuts) {
      t.Feed(std::string_view(stream).substr(from, cut - from), k);
      r += t.TakeReplies();
      from = cut;
    }
    t.Feed(std::string_view(stream).substr(from), k);
    r += t.TakeReplies();
    EXPECT_EQ(k, keys);
    EXPECT_EQ(r, replies);
    EXPECT_EQ(t.TerminalTypes(), ref.TerminalTypes());
    EXPECT_EQ(t.Size(), ref.Size());
  };
  for (size_t cut = 1; cut < stream.size(); ++cut) check({cut});
  std::vector<size_t> every;
  for (size_t i = 1; i < stream.size(); ++i) every.push_back(i);
  check(every);
  EXPECT_EQ(ref.TerminalTypes(), std::vector<std::string>{"syncterm"});
  EXPECT_EQ(*ref.Size(), (Telnet::WindowSize{132, 255}));
}

TEST(Telnet, OutputDoublesIacAndKeepsCrApartOutsideBinary) {
  struct Case {
    bool binary;
    std::string data, sent;
  } const kCases[] = {
      {false, "plain", "plain"},
      {false, "\xff", "\xff\xff"},
      {false, "\xdb\xff\xb0", "\xdb\xff\xff\xb0"},
      {false, "a\r\nb", "a\r\nb"},
      {false, "a\rb", std::string("a\r\0b", 4)},
      {false, "a\r", std::string("a\r\0", 3)},
      {true, "a\rb\xff", "a\rb\xff\xff"},
  };
  for (const Case& c : kCases) {
    Telnet t;
    t.Opening();
    if (c.binary) Keys(t, Cmd(Telnet::kDo, Telnet::kBinary));
    std::string out;
    t.Escape(c.data, out);
    EXPECT_EQ(out, c.sent) << testing::PrintToString(c.data);
  }
}

}  // namespace

}  // namespace kolt
