// What the terminal host and the door's stream host share: one queue, one
// throttle, one key hand-off, one notice rule, one last page.
#include "host/terminal/stream_presenter.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <cerrno>
#include <string>

#include "platform/machine.h"

namespace kolt {
namespace {

void PutText(Machine& m, int row, int col, const std::string& text, uint8_t attr) {
  for (size_t i = 0; i < text.size(); ++i) {
    m.ColourBuffer()[(row * 80 + col + static_cast<int>(i)) * 2] = static_cast<uint8_t>(text[i]);
    m.ColourBuffer()[(row * 80 + col + static_cast<int>(i)) * 2 + 1] = attr;
  }
}

// The last page after the palette was given back: the page's own colours as
// RGB wherever the terminal takes RGB (palette mode included), the standard
// 16 only on the Linux console.
TEST(StreamPresenter, TheLastPageCarriesThePagesOwnColours) {
  Machine m;
  PutText(m, 0, 0, "Upload", 0x1E);  // yellow on blue
  VgaView v;
  m.FillView(v);
  struct {
    ColourMode mode;
    const char* expected;
  } const kCases[] = {
      {ColourMode::kTrueColour, "38;2;255;255;85;48;2;0;0;170m"},
      {ColourMode::kPalette, "38;2;255;255;85;48;2;0;0;170m"},
      {ColourMode::kLinuxPalette, "93;44m"},
  };
  for (const auto& c : kCases) {
    const std::string page = StreamPresenter::LastPage(v, c.mode);
    EXPECT_NE(page.find(c.expected), std::string::npos) << int(c.mode) << ": " << page;
    EXPECT_NE(page.find("Upload"), std::string::npos);
  }
}

TEST(StreamPresenter, AnErrorOrAHangUpOnTheOutputIsTheOtherEndGone) {
  struct {
    short revents;
    bool gone;
  } const kCases[] = {
      {POLLOUT, false},          {POLLERR, true},  {POLLHUP, true},
      {POLLOUT | POLLHUP, true}, {POLLNVAL, true}, {0, false},
  };
  for (const auto& c : kCases) EXPECT_EQ(StreamPresenter::OutputGone(c.revents), c.gone) << c.revents;
}

TEST(StreamPresenter, FlushKeepsWhatTheOtherEndDidNotTakeAndNotesItGone) {
  StreamPresenter p;
  p.Queue("abcdefgh");
  std::string taken;
  int calls = 0;
  // Takes three bytes, then is full, then (next flush) takes the rest, then is gone.
  p.Flush([&](const char* d, size_t) -> ssize_t {
    if (calls++ == 0) {
      taken.append(d, 3);
      return 3;
    }
    errno = EAGAIN;
    return -1;
  });
  EXPECT_EQ(taken, "abc");
  EXPECT_EQ(p.Unwritten(), "defgh");
  EXPECT_FALSE(p.Gone());
  p.Flush([&](const char* d, size_t n) -> ssize_t {
    taken.append(d, n);
    return static_cast<ssize_t>(n);
  });
  EXPECT_EQ(taken, "abcdefgh");
  EXPECT_FALSE(p.HasPending());
  p.Queue("x");
  p.Flush([](const char*, size_t) -> ssize_t {
    errno = EPIPE;
    return -1;
  });
  EXPECT_TRUE(p.Gone());
}

// A frame goes out only when the last one has gone: nothing waits here, the
// kernel holds little, and half a frame period has passed.
TEST(StreamPresenter, FramesTheOtherEndCannotTakeAreDropped) {
  StreamPresenter p;
  const int64_t t = 10'000'000, half = StreamPresenter::kFramePeriod_us / 2;
  EXPECT_TRUE(p.FrameDue(t, 0));
  EXPECT_FALSE(p.FrameDue(t + half - 1, 0));                            // too soon
  EXPECT_FALSE(p.FrameDue(t + half, StreamPresenter::kMaxUnsent + 1));  // the kernel still holds the last
  EXPECT_TRUE(p.FrameDue(t + half, StreamPresenter::kMaxUnsent));
  p.Queue("frame");
  EXPECT_FALSE(p.FrameDue(t + 10 * half, 0));  // ours still waits here
  p.DropPending();
  EXPECT_TRUE(p.FrameDue(t + 10 * half, 0));
}

TEST(StreamPresenter, KeysGoToThePcInOrderAndAFloodBeepsButNeverLosesTheBreak) {
  Machine m;
  StreamPresenter p;
  KeyEvent a;
  a.key = {0x1E, 'a'};
  KeyEvent answer;
  answer.kind = KeyEvent::Kind::kPaletteReply;  // not the PC's
  p.TakeKey(answer);
  for (size_t i = 0; i < StreamPresenter::kMaxQueuedKeys + 5; ++i) p.TakeKey(a);
  KeyEvent brk;
  brk.kind = KeyEvent::Kind::kBreak;
  p.TakeKey(brk);
  EXPECT_EQ(p.KeysWaiting(), StreamPresenter::kMaxQueuedKeys);
  p.Deliver(m);
  EXPECT_EQ(p.KeysWaiting(), 0u);
  EXPECT_TRUE(m.keyboard().BreakPending());
  EXPECT_EQ(m.PendingKeys() + static_cast<size_t>(m.keyboard().Count()), Machine::kMaxPendingKeys + 15);
}

// Smaller than the page on a side it knows: the notice, once, until the size
// changes; an unknown side counts as big enough.
TEST(StreamPresenter, TheSmallWindowNoticeGoesOutOnce) {
  struct {
    int columns, rows;
    bool small;
  } const kCases[] = {{80, 25, false}, {79, 25, true}, {80, 24, true},
                      {0, 20, true},   {0, 0, false},  {132, 50, false}};
  for (const auto& c : kCases) {
    Machine m;
    TerminalRenderer r(ColourMode::kTrueColour);
    StreamPresenter p;
    p.SetSize(c.columns, c.rows);
    EXPECT_EQ(p.Small(), c.small) << c.columns << "x" << c.rows;
    std::string first, second;
    p.Render(m, r, first);
    p.Render(m, r, second);
    if (c.small) {
      EXPECT_NE(first.find("80x25"), std::string::npos) << first;
      EXPECT_EQ(second, "");
      p.SetSize(c.columns, c.rows);  // told again (a resize): shown again
      std::string third;
      p.Render(m, r, third);
      EXPECT_EQ(third, first);
    } else {
      EXPECT_EQ(first.find("80x25"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace kolt

namespace kolt {
namespace {

// Quiet once the program has only polled for a few frames with nothing sent
// and no key: the wake for a frame then moves a nap later, never earlier,
// and only while the model is not behind; waking meanwhile for something
// else does not move it. A key, a frame that sends or a repaint asked for
// ends it; frames not drawn neither make it nor end it.
TEST(StreamPresenter, AQuietPageNapsAndAKeyOrAChangeWakesItAtOnce) {
  StreamPresenter p;
  const int64_t now = 5'000'000, due = now + 1000;
  int64_t clock = 0;
  // Frames drawn at the frame rate in which the program only polled.
  auto quietFrames = [&](int n) {
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(p.FrameDue(clock += StreamPresenter::kFramePeriod_us, 0));
      p.NoteIdle();
      p.EndFrame(false);
    }
  };
  // Frames owed run at once: only the first of them is drawn.
  auto framesRunAtOnce = [&](int n) {
    for (int i = 0; i < n; ++i) {
      p.FrameDue(clock += 100, 0);
      p.NoteIdle();
      p.EndFrame(false);
    }
  };
  quietFrames(StreamPresenter::kQuietFrames - 1);
  EXPECT_FALSE(p.Quiet());
  EXPECT_EQ(p.Wake_us(due, now), due);
  quietFrames(1);
  EXPECT_TRUE(p.Quiet());
  const int64_t napEnd = due - StreamPresenter::kFramePeriod_us + StreamPresenter::kNap_us;
  EXPECT_EQ(p.Wake_us(due, now), napEnd);
  EXPECT_EQ(p.Wake_us(due, now + 900), napEnd);       // a wake-up that was no key
  EXPECT_EQ(p.Wake_us(now - 5000, now), now - 5000);  // frames owed run at once
  KeyEvent k;
  k.key = {0x1C, '\r'};
  p.TakeKey(k);
  EXPECT_FALSE(p.Quiet());
  EXPECT_EQ(p.Wake_us(due, now), due);
  Machine m;
  p.Deliver(m);
  quietFrames(StreamPresenter::kQuietFrames + 1);  // the frame the key came in was not quiet
  EXPECT_TRUE(p.Quiet());
  p.NoteIdle();
  p.EndFrame(true);  // the page changed
  EXPECT_FALSE(p.Quiet());
  quietFrames(StreamPresenter::kQuietFrames);
  p.EndFrame(false);  // a frame the program spent working, not polling
  EXPECT_FALSE(p.Quiet());

  // A key that comes mid-nap is answered while the frames owed run at once,
  // and those are not drawn: the answer goes out at the next frame, not
  // after another nap.
  quietFrames(StreamPresenter::kQuietFrames);
  ASSERT_TRUE(p.Quiet());
  p.TakeKey(k);
  p.Deliver(m);
  framesRunAtOnce(3 * StreamPresenter::kQuietFrames);
  EXPECT_FALSE(p.Quiet());
  EXPECT_EQ(p.Wake_us(due, now), due);
  // With nothing to answer, those frames leave a quiet page quiet: no extra wake-up.
  quietFrames(StreamPresenter::kQuietFrames);
  framesRunAtOnce(3 * StreamPresenter::kQuietFrames);
  EXPECT_TRUE(p.Quiet());

  // A resize or a resume repaints at the next frame.
  quietFrames(StreamPresenter::kQuietFrames);
  ASSERT_TRUE(p.Quiet());
  p.SetSize(100, 40);
  EXPECT_FALSE(p.Quiet());
  quietFrames(StreamPresenter::kQuietFrames);
  p.Invalidate();
  EXPECT_FALSE(p.Quiet());
}

}  // namespace
}  // namespace kolt
