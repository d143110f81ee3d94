// The stream host: keys from the caller's connection, the page drawn for the
// caller's client, the model clock held to the wall clock.
#include "host/door/stream_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "host/core/end_signal.h"
#include "host/core/frame_pacer.h"
#include "host/door/bbs_keys.h"
#include "host/door/door32.h"
#include "host/door/door_connect.h"
#include "host/door/peer_window.h"
#include "host/door/telnet.h"
#include "host/terminal/stream_presenter.h"
#include "host/terminal/terminal_host.h"
#include "host/terminal/terminal_renderer.h"

namespace kolt {

namespace {

constexpr int kStall_ms = 2000;
// How long the end waits for the caller to close after our last byte.
constexpr int64_t kDrain_us = 1000000;
// Clients that name themselves first and their terminal next are asked this often.
constexpr size_t kMaxTypeQuestions = 4;
// Nothing more is read from the caller while this many keys wait to be taken
// (while the client is asked what it is, nothing takes them) or while this
// much of ours waits for the caller (answers owed to a flood of commands):
// the rest waits in the connection instead of piling up here.
constexpr size_t kMaxWaitingKeys = StreamPresenter::kMaxQueuedKeys;
constexpr size_t kMaxBacklog = 256 * 1024;  // well above a whole page
// A frame goes out only while the caller has at most this much of ours
// unread (as its terminal's answers say, or over TCP: ours unsent and what
// its kernel holds): a whole repaint in 24-bit colour fits, and a caller who
// stops reading reads about this much old when it comes back (over TCP
// alone: once its kernel has let its room shrink).
constexpr uint64_t kMaxInFlight = 24 * 1024;
// A caller's kernel says it has room again only when the room doubles, or
// in its next acknowledgement: while frames are held back for it, a byte
// its client ignores is sent this often to hear how much it has read.
constexpr int64_t kProbe_us = 100000;
// A peer may hold its acknowledgement this long (Linux: 40 ms at least).
constexpr int64_t kProbeAnswer_us = 50000;
// A terminal answers its device attributes question once it has read all
// before it: asked at most this often while frames go out, and at once
// while they are held back, it says exactly how much the caller has read.
constexpr int64_t kMarkEvery_us = 100000;
constexpr std::string_view kMark = "\x1b[c";
// Frames held back this long for an answer that does not come, the
// terminal's answers are no longer relied on.
constexpr int64_t kMarkLost_us = 5000000;
// Held back this long, the caller's room now is taken as all it has (its
// buffer may have shrunk for good); the wait doubles each time, so a caller
// who really stopped reading is sent a bound's worth more only now and then.
constexpr int64_t kFirstRebase_us = 10000000;

int64_t Mono_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// 0-based; -1 on an empty page.
int LastTextRow(const VgaView& v) {
  int last = -1;
  for (int row = 0; row < TerminalRenderer::kRows; ++row) {
    for (int col = 0; col < TerminalRenderer::kColumns; ++col) {
      const uint8_t ch = v.Char(row, col);
      if (ch != 0 && ch != ' ' && ch != 0xFF) last = row;
    }
  }
  return last;
}

bool StartsWith(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

// A board that closes the door's terminal line sends it SIGHUP: on a
// caller's stream that is the caller hanging up, so the session ends as one
// (exit code 100, logged so) and the stream host takes SIGHUP over from the
// polite ends of end_signal; SIGTERM and SIGINT stay theirs.
volatile sig_atomic_t g_hungUp = 0;
void OnHangUp(int) { g_hungUp = 1; }

bool KnownName(const std::string& t) {
  for (const char* bbs : {"ansi", "ansi-bbs", "pcansi", "syncterm", "cterm", "ansi-256color"}) {
    if (t == bbs) return true;
  }
  for (const char* term : {"linux", "alacritty", "kitty", "foot", "wezterm", "konsole", "putty", "dumb"}) {
    if (t == term) return true;
  }
  for (const char* prefix : {"xterm", "screen", "tmux", "rxvt", "vt", "linux-", "alacritty", "kitty", "foot",
                             "wezterm", "konsole", "putty", "gnome", "st-", "iterm", "contour", "mintty"}) {
    if (StartsWith(t, prefix)) return true;
  }
  return false;
}

// Writes all of `data` unless the other end takes nothing for `stall_ms`.
bool WriteBounded(int fd, std::string_view data, int stall_ms) {
  while (!data.empty()) {
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    const ssize_t w = (n < 0 && errno == ENOTSOCK) ? write(fd, data.data(), data.size()) : n;
    if (w > 0) {
      data.remove_prefix(static_cast<size_t>(w));
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, stall_ms) <= 0) return false;
      continue;
    }
    return false;
  }
  return true;
}

class StreamHost : public Host {
 public:
  explicit StreamHost(StreamSettings s)
      : settings_(std::move(s)), choice_(ParseColourChoice(settings_.colour)) {
    Describe(settings_.kind, settings_.caller);
  }
  ~StreamHost() override { RestoreFlags(); }

  void Start(Machine& m) override;
  void OnFrame(Machine& m, uint64_t frame) override;
  bool InputClosed() const override { return inputClosed_; }
  // The caller's connection closed, or the session closed it.
  bool HungUp() const override { return inputClosed_; }
  void Finish(Machine& m, const ProgramEnd& end) override;
  bool Silent() const override { return true; }
  void OnIdle(Machine&) override { presenter_.NoteIdle(); }

 private:
  void Negotiate();
  void Probe();
  void TakeKeys(std::vector<KeyEvent>& events, int64_t now);
  void Ingest(std::string_view bytes);
  bool ReadInput();
  void Flush();
  void Send(std::string_view data);  // our bytes, escaped for the protocol
  void WaitUntil(Machine& m);
  bool Present(Machine& m);  // true if anything went out
  void Deliver(Machine& m);
  void EndSession(const std::string& line);
  void TakeSize();
  int Unsent() const;
  bool PeerCanTake(int64_t now, int unsent);
  void AskMark(int64_t now);
  void MarkAnswered(const std::vector<KeyEvent>& events, int64_t now);
  bool Reading() const { return presenter_.Backlog() <= kMaxBacklog && decoder_.Waiting() < kMaxWaitingKeys; }
  short InputEvents() const { return Reading() ? POLLIN : 0; }
  void RestoreFlags();
  void Close();

  StreamSettings settings_;
  ColourChoice choice_;
  int inFlags_ = -1, outFlags_ = -1;
  std::optional<termios> lineModes_;  // a terminal line's own, while it is raw
  Telnet telnet_;
  ClientKind kind_ = ClientKind::kAnsiBbs;
  std::string terminalType_;  // the name that chose the kind
  TerminalTraits traits_;
  std::unique_ptr<TerminalRenderer> renderer_;
  BbsKeyDecoder decoder_;
  StreamPresenter presenter_;
  bool lastSent_ = true;
  PeerWindow peer_{settings_.outFd};
  int64_t lastProbe_us_ = 0;
  int64_t peerWake_us_ = 0;  // while frames are held back: when to look at the caller again
  int64_t heldSince_us_ = 0, rebaseAfter_us_ = kFirstRebase_us;
  // The caller's terminal answers the device attributes question: bytes of
  // frames (and questions) queued, queued when the question on its way was
  // asked, and up to where the caller has read.
  bool marks_ = false;
  uint64_t queued_ = 0, read_ = 0;
  std::optional<uint64_t> markAt_;
  int64_t lastMark_us_ = 0;
  FramePacer pacer_;
  SessionClock session_;
  std::optional<Telnet::WindowSize> size_;
  bool inputClosed_ = false;
  bool started_ = false, finished_ = false;
};

void StreamHost::RestoreFlags() {
  if (inFlags_ >= 0) fcntl(settings_.inFd, F_SETFL, inFlags_);
  if (outFlags_ >= 0 && settings_.outFd != settings_.inFd) fcntl(settings_.outFd, F_SETFL, outFlags_);
  inFlags_ = outFlags_ = -1;
  if (lineModes_) tcsetattr(settings_.inFd, TCSADRAIN, &*lineModes_);
  lineModes_.reset();
}

void StreamHost::Start(Machine& m) {
  inFlags_ = fcntl(settings_.inFd, F_GETFL);
  outFlags_ = settings_.outFd == settings_.inFd ? inFlags_ : fcntl(settings_.outFd, F_GETFL);
  if (inFlags_ < 0 || outFlags_ < 0) {
    inFlags_ = outFlags_ = -1;
    throw std::runtime_error("the caller's connection is not open");
  }
  // A caller who hangs up must end the program as a closed input, not kill it.
  signal(SIGPIPE, SIG_IGN);
  struct sigaction hangUp {};
  hangUp.sa_handler = OnHangUp;
  sigemptyset(&hangUp.sa_mask);
  sigaction(SIGHUP, &hangUp, nullptr);
  fcntl(settings_.inFd, F_SETFL, inFlags_ | O_NONBLOCK);
  if (settings_.outFd != settings_.inFd) fcntl(settings_.outFd, F_SETFL, outFlags_ | O_NONBLOCK);
  // A raw stream on a terminal line (a board's pseudo-terminal, a serial
  // line): every byte passes as it is, nothing echoed or cooked.
  if (termios t{}; !settings_.telnet && tcgetattr(settings_.inFd, &t) == 0) {
    lineModes_ = t;
    cfmakeraw(&t);
    tcsetattr(settings_.inFd, TCSADRAIN, &t);
  }
  started_ = true;
  session_ = SessionClock(settings_.limits);
  session_.Start(Mono_us());

  if (settings_.telnet) {
    presenter_.Queue(telnet_.Opening());
    Negotiate();
  }
  if (settings_.asciiOnly || kind_ == ClientKind::kAsciiOnly) {
    Send("This door needs an ANSI terminal; yours shows plain text only.\r\n");
    WriteBounded(settings_.outFd, presenter_.Unwritten(), kStall_ms);
    presenter_.DropPending();
    throw ProgramEnd{2, "kolt-apply: the caller's terminal shows plain text only"};
  }
  if (kind_ == ClientKind::kTerminal) {
    // The caller's terminal is treated as the terminal host treats its own.
    traits_.linuxConsole = terminalType_ == "linux" || StartsWith(terminalType_, "linux-");
    const bool tmux = StartsWith(terminalType_, "tmux");
    if (tmux) traits_.paletteBase = 16;
    if (!traits_.linuxConsole) Probe();
    TerminalEnvironment env;
    env.term = terminalType_;
    IdentifyTerminal(traits_, env, tmux);
    traits_.colours = ChooseColours(traits_, choice_, tmux);
    marks_ = !traits_.attributes.empty();
    decoder_.SetDialect(KeyDialectOf(traits_));
    renderer_ = std::make_unique<TerminalRenderer>(traits_.colours,
                                                   !traits_.linuxConsole && !traits_.cursorStyle.empty(),
                                                   traits_.paletteBase, traits_.syntax);
    Send(EnterSequence(traits_));
  } else {
    renderer_ = std::make_unique<TerminalRenderer>(ColourMode::kAnsiBbs, false);
    // CTerm clients take CSI ?33h: pages with blink off keep their bright backgrounds.
    const auto& types = telnet_.TerminalTypes();
    renderer_->SetIceColours(std::find_if(types.begin(), types.end(), [](const std::string& t) {
                               return t == "syncterm" || t == "cterm";
                             }) != types.end());
  }
  TakeSize();
  Flush();
  pacer_.Anchor(m.Now_us(), Mono_us());
}

// Waits for the client to say what it is, keeping any keys typed meanwhile.
void StreamHost::Negotiate() {
  const int64_t deadline = Mono_us() + static_cast<int64_t>(settings_.negotiation_us);
  size_t questions = 1;
  for (;;) {
    Flush();
    const auto& types = telnet_.TerminalTypes();
    if (!telnet_.TerminalTypePending()) {
      // A name we do not know may be the client's own: its next may be the terminal's.
      const bool repeated = types.size() >= 2 && types.back() == types[types.size() - 2];
      if (types.empty() || KnownName(types.back()) || repeated || questions >= kMaxTypeQuestions ||
          !telnet_.AskTerminalTypeAgain()) {
        break;
      }
      ++questions;
      presenter_.Queue(telnet_.TakeReplies());
      continue;
    }
    const int64_t now = Mono_us();
    if (g_hungUp) inputClosed_ = true;
    if (now >= deadline || inputClosed_) break;
    pollfd fds[2] = {{settings_.inFd, InputEvents(), 0}, {settings_.outFd, POLLOUT, 0}};
    const nfds_t n = presenter_.HasPending() && !presenter_.Gone() ? 2 : 1;
    poll(fds, n, static_cast<int>((deadline - now + 999) / 1000));
    if (fds[0].revents != 0 && !ReadInput() && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)))
      inputClosed_ = true;
  }
  kind_ = ClientKind::kAnsiBbs;
  for (const std::string& t : telnet_.TerminalTypes()) {
    if (KnownName(t)) {
      kind_ = ClientKindOf(t);
      terminalType_ = t;
      break;
    }
  }
}

// A terminal is asked what the terminal host asks its own, over the
// connection; keys typed meanwhile are kept for the program.
void StreamHost::Probe() {
  TerminalProbe probe(traits_, choice_, Mono_us(), settings_.probeTimeout_us);
  Send(probe.Question());
  for (int64_t now = Mono_us(); !probe.Over(now) && !inputClosed_; now = Mono_us()) {
    Flush();
    pollfd fds[2] = {{settings_.inFd, InputEvents(), 0}, {settings_.outFd, POLLOUT, 0}};
    const nfds_t n = presenter_.HasPending() && !presenter_.Gone() ? 2 : 1;
    const int64_t wake = probe.Wake_us(decoder_.Deadline());
    poll(fds, n, static_cast<int>(std::max<int64_t>(0, wake - now + 999) / 1000));
    if (fds[0].revents != 0 && !ReadInput() && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)))
      inputClosed_ = true;
    now = Mono_us();
    decoder_.Tick(static_cast<uint64_t>(now));
    std::vector<KeyEvent> events = decoder_.TakeEvents(false);
    probe.Take(events);
    TakeKeys(events, now);
  }
}

void StreamHost::TakeKeys(std::vector<KeyEvent>& events, int64_t now) {
  for (const KeyEvent& e : events) {
    if (e.kind == KeyEvent::Kind::kKey || e.kind == KeyEvent::Kind::kBreak) {
      presenter_.TakeKey(e);
      session_.KeyTyped(now);
    }
  }
}

void StreamHost::TakeSize() {
  if (!settings_.telnet || telnet_.Size() == size_) return;
  size_ = telnet_.Size();
  // A client that does not know a side is taken to be big enough on it.
  presenter_.SetSize(size_->columns, size_->rows);
  if (renderer_) renderer_->Invalidate();
}

void StreamHost::Ingest(std::string_view bytes) {
  const uint64_t now = static_cast<uint64_t>(Mono_us());
  if (!settings_.telnet) {
    decoder_.Feed(bytes, now, kind_ == ClientKind::kAnsiBbs);
    return;
  }
  std::string keys;
  telnet_.Feed(bytes, keys);
  presenter_.Queue(telnet_.TakeReplies());
  if (!keys.empty()) decoder_.Feed(keys, now, kind_ == ClientKind::kAnsiBbs);
  TakeSize();
}

bool StreamHost::ReadInput() {
  if (g_hungUp) inputClosed_ = true;
  char buf[4096];
  bool got = false;
  for (int reads = 0; reads < 16 && Reading(); ++reads) {
    const ssize_t n = read(settings_.inFd, buf, sizeof buf);
    if (n > 0) {
      Ingest(std::string_view(buf, static_cast<size_t>(n)));
      got = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return got;
    inputClosed_ = true;  // end of file, a reset: the caller has hung up
    return got;
  }
  return got;
}

void StreamHost::Send(std::string_view data) {
  if (settings_.telnet) {
    telnet_.Escape(data, presenter_.Output());
  } else {
    presenter_.Queue(data);
  }
}

void StreamHost::Flush() {
  presenter_.Flush([this](const char* p, size_t left) {
    const ssize_t n = send(settings_.outFd, p, left, MSG_NOSIGNAL);
    return n < 0 && errno == ENOTSOCK ? write(settings_.outFd, p, left) : n;
  });
  // EPIPE, a reset: nobody is there any more.
  if (presenter_.Gone()) inputClosed_ = true;
}

int StreamHost::Unsent() const {
  int queued = 0;
  // Bytes the kernel holds that the caller has not taken (sockets, terminals).
  if (ioctl(settings_.outFd, TIOCOUTQ, &queued) != 0) return 0;
  return queued;
}

void StreamHost::EndSession(const std::string& line) {
  inputClosed_ = true;
  NoteEnding(session_.Why());
  std::string text;
  if (kind_ == ClientKind::kTerminal)
    text = LeaveSequence(traits_, renderer_ && renderer_->CursorStyleChanged());
  text += "\x1b[0m\x1b[25;1H\x1b[K" + line + "\x1b[?25h";
  if (kind_ == ClientKind::kTerminal) text += "\r\n";
  Send(text);
  Flush();
}

void StreamHost::WaitUntil(Machine& m) {
  for (;;) {
    int64_t now = Mono_us();
    const int64_t target = pacer_.Due_us(m.Now_us(), now);
    int64_t wake = presenter_.Wake_us(target, now);
    if (peerWake_us_ > 0) wake = std::min(wake, std::max(peerWake_us_, target));
    if (auto d = decoder_.Deadline()) wake = std::min(wake, static_cast<int64_t>(*d));
    const int64_t wait_us = std::max<int64_t>(0, wake - now);

    pollfd fds[2];
    nfds_t n = 0;
    int inIndex = -1, outIndex = -1;
    if (!inputClosed_) {
      inIndex = static_cast<int>(n);
      fds[n++] = {settings_.inFd, InputEvents(), 0};
    }
    if (presenter_.HasPending() && !presenter_.Gone()) {
      outIndex = static_cast<int>(n);
      fds[n++] = {settings_.outFd, POLLOUT, 0};
    }
    timespec ts{static_cast<time_t>(wait_us / 1000000), static_cast<long>(wait_us % 1000000) * 1000};
    const int ready = ppoll(fds, n, &ts, nullptr);
    if (g_hungUp) inputClosed_ = true;
    if (ready > 0) {
      if (inIndex >= 0 && fds[inIndex].revents != 0) {
        if (!ReadInput() && (fds[inIndex].revents & (POLLHUP | POLLERR | POLLNVAL))) inputClosed_ = true;
      }
      if (outIndex >= 0 && fds[outIndex].revents != 0) {
        Flush();
        if (StreamPresenter::OutputGone(fds[outIndex].revents)) {
          presenter_.SetGone();
          inputClosed_ = true;
        }
      }
    }
    now = Mono_us();
    decoder_.Tick(static_cast<uint64_t>(now));
    std::vector<KeyEvent> events = decoder_.TakeEvents(kind_ == ClientKind::kAnsiBbs);
    MarkAnswered(events, now);
    TakeKeys(events, now);
    if (!inputClosed_) {
      if (const std::string line = session_.Check(now); !line.empty()) EndSession(line);
    }
    if (now >= pacer_.Due_us(m.Now_us(), now)) return;
  }
}

void StreamHost::Deliver(Machine& m) { presenter_.Deliver(m); }

void StreamHost::AskMark(int64_t now) {
  Send(kMark);
  queued_ += kMark.size();
  markAt_ = queued_;
  lastMark_us_ = now;
}

void StreamHost::MarkAnswered(const std::vector<KeyEvent>& events, int64_t now) {
  if (!marks_ || !markAt_) return;
  for (const KeyEvent& e : events) {
    if (e.kind != KeyEvent::Kind::kDeviceAttributes) continue;
    read_ = *markAt_;
    markAt_.reset();
    if (heldSince_us_ != 0) peerWake_us_ = now;  // a frame may go out now
    return;
  }
}

// Whether the caller holds little enough unread for a frame: what its
// terminal's answers say, or over TCP what its kernel's room says; while it
// does not, frames are held back (and dropped: the next one carries all
// that changed) and the caller asked, or probed now and then.
bool StreamHost::PeerCanTake(int64_t now, int unsent) {
  peerWake_us_ = 0;
  uint64_t unread = 0;
  if (marks_) {
    unread = queued_ - read_;
  } else if (peer_.Tcp() && peer_.Sample()) {
    unread = static_cast<uint64_t>(unsent + peer_.Unread());
  } else {
    return true;
  }
  if (unread <= kMaxInFlight) {
    if (heldSince_us_ != 0) rebaseAfter_us_ = kFirstRebase_us;  // it has read: the hold ended by itself
    heldSince_us_ = 0;
    return true;
  }
  if (heldSince_us_ == 0) heldSince_us_ = now;
  if (marks_) {
    if (now - heldSince_us_ >= kMarkLost_us) {
      // No answer for this long: lost on the way, eaten by whatever is in
      // between, or a caller who stopped reading. Its answers would hold
      // every frame back for good; what its connection says serves from now.
      marks_ = false;
      markAt_.reset();
      heldSince_us_ = 0;
      if (peer_.Tcp() && peer_.Sample()) peer_.Rebase();
      return true;
    }
    // Its answer wakes the host.
    if (!markAt_) AskMark(now);
    Flush();
    return false;
  }
  if (now - heldSince_us_ >= rebaseAfter_us_) {
    peer_.Rebase();
    rebaseAfter_us_ *= 2;
    heldSince_us_ = 0;
    return true;
  }
  // Only with nothing of ours on the way: what is on the way is acknowledged anyway.
  if (unsent == 0 && !presenter_.HasPending() && now - lastProbe_us_ >= kProbe_us) {
    presenter_.Queue(settings_.telnet ? std::string_view("\xff\xf1", 2)
                                      : std::string_view("\0", 1));  // NOP, NUL
    Flush();
    lastProbe_us_ = now;
    peerWake_us_ = now + kProbeAnswer_us + peer_.RoundTrip_us();
  } else {
    peerWake_us_ = std::max(now, lastProbe_us_ + kProbe_us);
  }
  return false;
}

bool StreamHost::Present(Machine& m) {
  if (presenter_.Gone() || session_.Over()) return false;
  const int64_t now = Mono_us();
  // Asked at every frame: the estimate of what the caller holds follows
  // the connection from one look to the next.
  const int unsent = Unsent();
  if (!PeerCanTake(now, unsent) || !presenter_.FrameDue(now, unsent)) return false;
  std::string frame;
  presenter_.Render(m, *renderer_, frame);
  Send(frame);
  queued_ += frame.size();
  if (marks_ && !frame.empty() && !markAt_ && now - lastMark_us_ >= kMarkEvery_us) AskMark(now);
  Flush();
  return !frame.empty();
}

void StreamHost::OnFrame(Machine& m, uint64_t) {
  if (!started_ || finished_) return;
  // The frame just run: did the program only poll, and did the last one send anything?
  presenter_.EndFrame(lastSent_);
  WaitUntil(m);
  end_signal::EndIfAsked();
  Deliver(m);
  lastSent_ = Present(m);
}

void StreamHost::Finish(Machine& m, const ProgramEnd& end) {
  if (!started_ || finished_) return;
  finished_ = true;
  const bool brk = end.code == ProgramEnd::kBreakCode && end.report.empty() && end_signal::Pending() == 0;
  if (!presenter_.Gone() && !session_.Over() && renderer_) {
    // The frame on its way goes out whole; then the last page, which stays.
    std::string tail;
    const VgaView& view = presenter_.Capture(m);
    if (kind_ == ClientKind::kTerminal) {
      tail = LeaveSequence(traits_, renderer_->CursorStyleChanged());
      tail += brk ? "^C\r\n" : StreamPresenter::LastPage(view, traits_.colours);
    } else {
      if (!presenter_.Small()) renderer_->Render(view, tail);
      // The cursor goes below the last row with text on it, as at a prompt.
      tail += "\x1b[0m\x1b[" + std::to_string(std::min(LastTextRow(view) + 2, TerminalRenderer::kRows)) +
              ";1H\x1b[?25h";
      if (brk) tail += "^C";
    }
    if (end.saveFailed) {
      const std::string line = "Your application could not be saved; the sysop has been told.";
      tail += kind_ == ClientKind::kTerminal ? line + "\r\n" : "\x1b[25;1H\x1b[K" + line;
    }
    Send(tail);
  }
  if (!presenter_.Gone()) WriteBounded(settings_.outFd, presenter_.Unwritten(), kStall_ms);
  presenter_.DropPending();
  if (settings_.closeAtEnd && !presenter_.Gone()) Close();
  RestoreFlags();
}

void StreamHost::Close() {
  if (shutdown(settings_.outFd, SHUT_WR) != 0) return;  // not a socket: closing at exit is enough
  const int64_t deadline = Mono_us() + kDrain_us;
  char buf[4096];
  while (!inputClosed_) {
    const int64_t now = Mono_us();
    if (now >= deadline) break;
    pollfd p{settings_.inFd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>((deadline - now + 999) / 1000)) <= 0) break;
    const ssize_t n = read(settings_.inFd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
  }
}

}  // namespace

ClientKind ClientKindOf(const std::string& t) {
  if (t == "dumb") return ClientKind::kAsciiOnly;
  if (t.empty() || t == "ansi" || t == "ansi-bbs" || t == "pcansi" || t == "syncterm" || t == "cterm" ||
      StartsWith(t, "ansi-") || !KnownName(t)) {
    return ClientKind::kAnsiBbs;
  }
  return ClientKind::kTerminal;
}

std::unique_ptr<Host> MakeStreamHost(const StreamSettings& settings) {
  return std::make_unique<StreamHost>(settings);
}

namespace {

// Anything written to standard error must not land in the caller's telnet
// stream unescaped: where it is the connection itself, it goes nowhere.
void KeepStandardErrorOffTheConnection(int connection) {
  struct stat err {
  }, conn{};
  if (fstat(STDERR_FILENO, &err) != 0 || fstat(connection, &conn) != 0) return;
  if (err.st_dev != conn.st_dev || err.st_ino != conn.st_ino) return;
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDERR_FILENO);
    close(null);
  }
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The other end of a socket, for the log.
std::string PeerOf(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "standard input and output";
  char host[INET6_ADDRSTRLEN] = "";
  if (addr.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (addr.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(in6->sin6_port));
  }
  return addr.ss_family == AF_UNIX ? "a Unix socket" : "a socket";
}

std::string DoorCaller(const Door32& d, const std::string& via) {
  return "user=" + LogQuoted(d.alias) + " real=" + LogQuoted(d.realName) + " node=" + std::to_string(d.node) +
         " via=" + LogQuoted(via);
}

bool YesNo(const char* name) {
  const std::string v = Env(name);
  if (v.empty() || v == "no") return false;
  if (v == "yes") return true;
  throw std::runtime_error(std::string(name) + " must be yes or no");
}

std::string DoorIo() {
  std::string io = Env("KOLT_DOOR_IO");
  if (!io.empty() && io != "handle" && io != "stdio")
    throw std::runtime_error("KOLT_DOOR_IO must be handle (the drop file's comm handle) or stdio");
  return io;
}

}  // namespace

void CheckDoorSettings() {
  DoorIo();
  YesNo("KOLT_DOOR_CONNECT_ANY");
}

std::unique_ptr<Host> MakeDoorHostFromEnv() {
  const std::string path = Env("KOLT_DOOR32");
  if (path.empty())
    throw std::runtime_error("KOLT_DISPLAY=door needs KOLT_DOOR32, the path of the DOOR32.SYS file");
  const std::string io = DoorIo();
  const std::string connectTo = Env("KOLT_DOOR_CONNECT");
  const bool anyHost = YesNo("KOLT_DOOR_CONNECT_ANY");
  Door32 d;
  if (const std::string err = ReadDoor32(path, d); !err.empty()) {
    throw std::runtime_error("drop file " + path + ": " + err);
  }
  StreamSettings s;
  s.kind = "door";
  s.limits = SessionLimits::Door(d.minutesLeft);
  s.colour = Env("KOLT_COLOR");
  s.asciiOnly = d.emulation == Door32::Emulation::kAscii;
  if (!connectTo.empty()) {
    // The board bridges the caller and does the telnet itself.
    s.inFd = s.outFd = ConnectToBoard(connectTo, anyHost, 10000);
    s.telnet = false;
    s.caller = DoorCaller(d, "connected to " + connectTo);
    return MakeStreamHost(s);
  }
  if (d.comm == Door32::Comm::kLocal) {
    TerminalSettings local = TerminalSettingsFromEnv();
    local.limits = SessionLimits::Door(d.minutesLeft);
    auto host = MakeTerminalHost(local);
    host->Describe("door", DoorCaller(d, "local"));
    return host;
  }
  if (io == "stdio" || d.handle == Door32::kStandardIo) {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO}) {
      if (fcntl(fd, F_GETFL) < 0)
        throw std::runtime_error("drop file " + path +
                                 ": the connection is standard input and output, and they are not open");
    }
    KeepStandardErrorOffTheConnection(STDOUT_FILENO);
    KeepStandardErrorOffTheConnection(STDIN_FILENO);
    s.inFd = STDIN_FILENO;
    s.outFd = STDOUT_FILENO;
    s.telnet = false;
    s.caller = DoorCaller(d, "standard input and output");
    return MakeStreamHost(s);
  }
  if (const std::string err = CheckCommHandle(d); !err.empty()) {
    throw std::runtime_error("drop file " + path + ": " + err);
  }
  KeepStandardErrorOffTheConnection(d.handle);
  s.inFd = s.outFd = d.handle;
  s.telnet = d.comm == Door32::Comm::kTelnet;
  s.caller = DoorCaller(d, "handle " + std::to_string(d.handle) + ", " + PeerOf(d.handle));
  return MakeStreamHost(s);
}

std::unique_ptr<Host> MakeTelnetHostFromEnv() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO}) {
    if (fcntl(fd, F_GETFL) < 0)
      throw std::runtime_error("KOLT_DISPLAY=telnet needs the connection on standard input and output");
  }
  KeepStandardErrorOffTheConnection(STDOUT_FILENO);
  KeepStandardErrorOffTheConnection(STDIN_FILENO);
  StreamSettings s;
  s.colour = Env("KOLT_COLOR");
  s.closeAtEnd = true;
  s.caller = "peer=" + LogQuoted(PeerOf(STDIN_FILENO));
  return MakeStreamHost(s);
}

}  // namespace kolt
