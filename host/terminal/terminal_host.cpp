// The terminal host: raw input decoded into BIOS keys, the page drawn as
// UTF-8 with colours, the model clock held to the wall clock.
#include "host/terminal/terminal_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "host/core/cp437.h"
#include "host/core/end_signal.h"
#include "host/core/frame_pacer.h"
#include "host/terminal/key_decoder.h"
#include "host/terminal/stream_presenter.h"
#include "host/terminal/terminal_probe.h"
#include "host/terminal/terminal_renderer.h"
#include "host/terminal/terminal_signals.h"

namespace kolt {

namespace {

constexpr int kStall_ms = 2000;
int64_t Mono_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// A description of our own for the terminal: O_NONBLOCK on it does not leak
// to the shell that shares standard input and output.
int ReopenTerminal(int fd, int access) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  int own = open(path.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (own < 0) {
    if (const char* name = ttyname(fd)) own = open(name, access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }
  if (own < 0) {
    // Not ours to open (another user's terminal after su): share the caller's
    // description and have its flags put back on every way out.
    own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (own >= 0) terminal_signals::KeepFlags(own, fcntl(own, F_GETFL));
  }
  return own;
}

std::string Utf8Text(std::string_view cp437) {
  std::string out;
  for (const char ch : cp437) {
    const auto b = static_cast<uint8_t>(ch);
    if (b < 0x20 || b == 0x7F) {
      if (b == '\r' || b == '\n' || b == '\t') out += ch;  // the banner's line ends stay controls
    } else {
      out += Cp437ToUtf8(b);
    }
  }
  return out;
}

class TerminalHost : public Host {
 public:
  explicit TerminalHost(TerminalSettings s)
      : settings_(std::move(s)), choice_(ParseColourChoice(settings_.colour)) {}
  ~TerminalHost() override {
    if (started_ && !finished_) {
      terminal_signals::Restore();
      terminal_signals::Uninstall();
    }
    CloseAll();
  }

  void Start(Machine& m) override;
  void OnFrame(Machine& m, uint64_t frame) override;
  bool InputClosed() const override { return inputClosed_; }
  // The terminal's input ends only with a hang-up (or the session's end).
  bool HungUp() const override { return inputClosed_; }
  void Finish(Machine& m, const ProgramEnd& end) override;
  void OnIdle(Machine&) override { presenter_.NoteIdle(); }

 private:
  void Probe(ColourChoice choice);
  void ArmLeave(bool cursorStyleChanged);
  void WaitUntil(Machine& m);
  bool ReadInput();  // true if anything came
  void Flush();
  bool Present(Machine& m);  // true if anything went out
  void Deliver(Machine& m);
  void Resume(Machine& m);
  void QuerySize();
  void Queue(const std::vector<KeyEvent>& events);
  int Unsent() const;
  void EndSession(const std::string& line);
  void CloseAll();

  TerminalSettings settings_;
  ColourChoice choice_;
  int in_ = -1, out_ = -1;
  int pipe_[2] = {-1, -1};
  termios cooked_{}, raw_{};
  TerminalTraits traits_;
  std::string leave_;
  bool leaveRestoresStyle_ = false;
  std::unique_ptr<TerminalRenderer> renderer_;
  KeyDecoder decoder_;
  StreamPresenter presenter_;
  FramePacer pacer_;
  SessionClock session_;
  bool inputClosed_ = false;
  bool started_ = false, finished_ = false;
  bool lastSent_ = false;
};

void TerminalHost::CloseAll() {
  for (int* fd : {&in_, &out_, &pipe_[0], &pipe_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void TerminalHost::Start(Machine& m) {
  if (!isatty(settings_.inFd) || !isatty(settings_.outFd)) {
    throw std::runtime_error("the terminal display needs a terminal on standard input and output");
  }
  const ColourChoice choice = choice_;
  if (tcgetattr(settings_.inFd, &cooked_) != 0) {
    throw std::runtime_error(std::string("cannot read the terminal modes: ") + std::strerror(errno));
  }
  in_ = ReopenTerminal(settings_.inFd, O_RDONLY);
  out_ = ReopenTerminal(settings_.outFd, O_WRONLY);
  if (in_ < 0 || out_ < 0 || pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0) {
    const int err = errno;
    terminal_signals::Uninstall();
    CloseAll();
    throw std::runtime_error(std::string("cannot open the terminal: ") + std::strerror(err));
  }
  traits_.linuxConsole = settings_.term == "linux" || settings_.term.starts_with("linux-");
  session_ = SessionClock(settings_.limits);
  session_.Start(Mono_us());

  // Raw: every key as bytes, Ctrl-C and Ctrl-Z included, no echo, no output
  // processing.
  raw_ = cooked_;
  raw_.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw_.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw_.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw_.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw_.c_cflag |= CS8;
  raw_.c_cc[VMIN] = 1;
  raw_.c_cc[VTIME] = 0;

  started_ = true;
  try {
    // From here on every way out gives the terminal back; until the screen is
    // taken that is only the modes and an end to any sequence cut short.
    terminal_signals::Arm(in_, out_, cooked_, "\x18");
    terminal_signals::Install(pipe_[1], true);
    if (tcsetattr(in_, TCSANOW, &raw_) != 0) {
      throw std::runtime_error(std::string("cannot set the terminal modes: ") + std::strerror(errno));
    }
    // tmux redefines its colours per pane but reports none of 8-15 and no
    // colour the pane has not set: there the program takes entries 16-31 of
    // the 256 and leaves the user's 16 alone.
    const bool tmux = !settings_.tmux.empty() || settings_.term.starts_with("tmux");
    if (tmux) traits_.paletteBase = 16;
    // The Linux console would show a question as text; its palette is known.
    if (!traits_.linuxConsole) Probe(choice);
    IdentifyTerminal(
        traits_,
        {settings_.term, settings_.termProgram, settings_.konsoleVersion, settings_.sty, settings_.colorTerm},
        tmux);
    traits_.colours = ChooseColours(traits_, choice, tmux);
    decoder_.SetDialect(KeyDialectOf(traits_));
    // The cursor style is changed only where the terminal said which one to put back.
    renderer_ = std::make_unique<TerminalRenderer>(traits_.colours,
                                                   !traits_.linuxConsole && !traits_.cursorStyle.empty(),
                                                   traits_.paletteBase, traits_.syntax);
    ArmLeave(false);
    const std::string enter = EnterSequence(traits_);
    terminal_signals::WriteBounded(out_, enter.data(), enter.size(), kStall_ms);
    QuerySize();
  } catch (...) {
    terminal_signals::Restore();
    terminal_signals::Uninstall();
    started_ = false;
    CloseAll();
    throw;
  }
  pacer_.Anchor(m.Now_us(), Mono_us());
}

// Asks the terminal what it offers and has (see TerminalProbe).
void TerminalHost::Probe(ColourChoice choice) {
  TerminalProbe probe(traits_, choice, Mono_us(), settings_.probeTimeout_us);
  const std::string& question = probe.Question();
  if (!terminal_signals::WriteBounded(out_, question.data(), question.size(), kStall_ms)) return;
  char buf[512];
  for (int64_t now = Mono_us(); !probe.Over(now); now = Mono_us()) {
    pollfd p{in_, POLLIN, 0};
    const int64_t wake = probe.Wake_us(decoder_.Deadline());
    const int timeout_ms = static_cast<int>(std::max<int64_t>(0, wake - now + 999) / 1000);
    if (poll(&p, 1, timeout_ms) > 0) {
      const ssize_t n = read(in_, buf, sizeof buf);
      if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        inputClosed_ = true;
        return;
      }
      decoder_.Feed(std::string_view(buf, static_cast<size_t>(n)), static_cast<uint64_t>(Mono_us()));
    } else {
      decoder_.Tick(static_cast<uint64_t>(Mono_us()));
    }
    std::vector<KeyEvent> events = decoder_.TakeEvents();
    probe.Take(events);
    Queue(events);  // typed during the question: kept for the program
  }
}

// What every way out writes from now on. A signal on any thread meanwhile
// finds the old way out or this one whole.
void TerminalHost::ArmLeave(bool cursorStyleChanged) {
  leave_ = LeaveSequence(traits_, cursorStyleChanged);
  leaveRestoresStyle_ = cursorStyleChanged;
  terminal_signals::Arm(in_, out_, cooked_, leave_);
}

// The session's time is up: the terminal given back, one line on it, and from
// here on as if the terminal had hung up.
void TerminalHost::EndSession(const std::string& line) {
  NoteEnding(session_.Why());
  inputClosed_ = true;
  presenter_.DropPending();
  terminal_signals::Restore();  // a frame cut short is ended by the way out's CAN
  const std::string text = line + "\r\n";
  terminal_signals::WriteBounded(out_, text.data(), text.size(), kStall_ms);
}

void TerminalHost::Queue(const std::vector<KeyEvent>& events) {
  for (const KeyEvent& e : events) presenter_.TakeKey(e);
}

// Bytes the kernel holds that the terminal has not taken.
int TerminalHost::Unsent() const {
  int queued = 0;
  return ioctl(out_, TIOCOUTQ, &queued) == 0 ? queued : 0;
}

void TerminalHost::QuerySize() {
  winsize ws{};
  int columns = 80, rows = 25;
  // A terminal that does not know its size is taken to be big enough.
  if (ioctl(out_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    columns = ws.ws_col;
    rows = ws.ws_row;
  }
  // A resized terminal may have moved or dropped what it showed: draw anew.
  presenter_.SetSize(columns, rows);
  if (renderer_) renderer_->Invalidate();
}

bool TerminalHost::ReadInput() {
  char buf[4096];
  bool got = false;
  for (int reads = 0; reads < 16; ++reads) {
    const ssize_t n = read(in_, buf, sizeof buf);
    if (n > 0) {
      decoder_.Feed(std::string_view(buf, static_cast<size_t>(n)), static_cast<uint64_t>(Mono_us()));
      got = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return got;
    inputClosed_ = true;  // end of file or a hang-up
    return got;
  }
  return got;
}

void TerminalHost::Flush() {
  // After a stop the terminal belongs to the shell until we take it back.
  if (!terminal_signals::Armed()) {
    presenter_.DropPending();
    return;
  }
  presenter_.Flush([this](const char* data, size_t size) { return write(out_, data, size); });
  // The terminal is gone: nothing more will come from it either.
  if (presenter_.Gone()) inputClosed_ = true;
}

void TerminalHost::Resume(Machine& m) {
  if (!terminal_signals::Armed()) {
    // Stopped and given back: take the terminal again as at the start.
    tcsetattr(in_, TCSANOW, &raw_);
    terminal_signals::Arm(in_, out_, cooked_, leave_);
    const std::string enter = EnterSequence(traits_);
    terminal_signals::WriteBounded(out_, enter.data(), enter.size(), kStall_ms);
  } else {
    // Continued after a stop we did not see: the shell may have changed the modes.
    tcsetattr(in_, TCSANOW, &raw_);
  }
  presenter_.DropPending();
  presenter_.Invalidate();
  renderer_->Invalidate();
  QuerySize();
  // The time spent stopped is not owed to the program.
  pacer_.Anchor(m.Now_us(), Mono_us());
  presenter_.Resync();
}

void TerminalHost::WaitUntil(Machine& m) {
  for (;;) {
    int64_t now = Mono_us();
    const int64_t target = pacer_.Due_us(m.Now_us(), now);
    // A device playing the music needs every frame on time; otherwise a
    // quiet page lets us nap (a key, a signal or the terminal still wakes us).
    int64_t wake = SoundPlays() ? target : presenter_.Wake_us(target, now);
    if (auto d = decoder_.Deadline()) wake = std::min(wake, static_cast<int64_t>(*d));
    const int64_t wait_us = std::max<int64_t>(0, wake - now);

    // The pipe is always entry 0, so 0 marks an entry left out.
    pollfd fds[3];
    nfds_t n = 0;
    fds[n++] = {pipe_[0], POLLIN, 0};
    nfds_t inIndex = 0, outIndex = 0;
    if (!inputClosed_) {
      inIndex = n;
      fds[n++] = {in_, POLLIN, 0};
    }
    if (presenter_.HasPending() && !presenter_.Gone()) {
      outIndex = n;
      fds[n++] = {out_, POLLOUT, 0};
    }
    timespec ts{static_cast<time_t>(wait_us / 1000000), static_cast<long>(wait_us % 1000000) * 1000};
    const int ready = ppoll(fds, n, &ts, nullptr);

    bool resumed = false;
    if (ready > 0) {
      if (fds[0].revents & POLLIN) {
        char flags[64];
        ssize_t got;
        while ((got = read(pipe_[0], flags, sizeof flags)) > 0) {
          for (ssize_t i = 0; i < got; ++i) {
            if (flags[i] == 'C') resumed = true;
            if (flags[i] == 'W') QuerySize();
          }
        }
      }
      if (inIndex != 0 && fds[inIndex].revents != 0) {
        // A hang-up that leaves nothing to read is the end of input.
        if (!ReadInput() && (fds[inIndex].revents & (POLLHUP | POLLERR | POLLNVAL))) inputClosed_ = true;
      }
      if (outIndex != 0 && fds[outIndex].revents != 0) {
        Flush();
        if (StreamPresenter::OutputGone(fds[outIndex].revents)) {
          presenter_.SetGone();
          inputClosed_ = true;
        }
      }
    }
    now = Mono_us();
    decoder_.Tick(static_cast<uint64_t>(now));
    for (const KeyEvent& e : decoder_.TakeEvents()) {
      if (e.kind == KeyEvent::Kind::kKey || e.kind == KeyEvent::Kind::kBreak ||
          e.kind == KeyEvent::Kind::kSuspend)
        session_.KeyTyped(now);
      if (e.kind == KeyEvent::Kind::kSuspend) {
        raise(SIGTSTP);  // the handler gives the terminal back and stops; we go on after SIGCONT
      } else {
        Queue({e});
      }
    }
    if (resumed) session_.KeyTyped(now);  // someone brought the program back
    if (!inputClosed_) {
      if (const std::string line = session_.Check(now); !line.empty()) EndSession(line);
    }
    // After the session's end the terminal stays the shell's.
    if (resumed && !session_.Over()) {
      Resume(m);
      continue;
    }
    if (end_signal::Pending() != 0 || now >= pacer_.Due_us(m.Now_us(), now)) return;
  }
}

void TerminalHost::Deliver(Machine& m) { presenter_.Deliver(m); }

bool TerminalHost::Present(Machine& m) {
  if (presenter_.Gone() || session_.Over()) return false;
  const int64_t now = Mono_us();
  if (presenter_.TooSoon(now) || !presenter_.FrameDue(now, Unsent())) return false;
  std::string frame;
  presenter_.Render(m, *renderer_, frame);
  presenter_.Queue(frame);
  if (renderer_->CursorStyleChanged() && !leaveRestoresStyle_ && terminal_signals::Armed()) ArmLeave(true);
  Flush();
  return !frame.empty();
}

void TerminalHost::OnFrame(Machine& m, uint64_t) {
  if (!started_ || finished_) return;
  // The frame just run: did the program only poll, and did the last one send anything?
  presenter_.EndFrame(lastSent_);
  WaitUntil(m);
  end_signal::EndIfAsked();
  Deliver(m);
  lastSent_ = Present(m);
}

void TerminalHost::Finish(Machine& m, const ProgramEnd& end) {
  if (!started_ || finished_) return;
  finished_ = true;
  presenter_.DropPending();
  terminal_signals::Restore();
  terminal_signals::Uninstall();
  if (!presenter_.Gone() && !session_.Over()) {
    std::string tail = Utf8Text(m.dos().StandardOutput());
    const bool brk = end.code == ProgramEnd::kBreakCode && end.report.empty() && end_signal::Pending() == 0;
    if (brk) {
      tail += "^C\r\n";
    } else {
      // What the program left on the page (the Upload listing) stays at the prompt.
      tail += StreamPresenter::LastPage(presenter_.Capture(m), traits_.colours);
    }
    terminal_signals::WriteBounded(out_, tail.data(), tail.size(), kStall_ms);
  }
  CloseAll();
}

}  // namespace

std::unique_ptr<Host> MakeTerminalHost(const TerminalSettings& settings) {
  return std::make_unique<TerminalHost>(settings);
}

TerminalSettings TerminalSettingsFromEnv() {
  TerminalSettings s;
  if (const char* c = std::getenv("KOLT_COLOR")) s.colour = c;
  if (const char* t = std::getenv("TERM")) s.term = t;
  if (const char* t = std::getenv("TMUX")) s.tmux = t;
  if (const char* t = std::getenv("TERM_PROGRAM")) s.termProgram = t;
  if (const char* t = std::getenv("KONSOLE_VERSION")) s.konsoleVersion = t;
  if (const char* t = std::getenv("STY")) s.sty = t;
  if (const char* t = std::getenv("COLORTERM")) s.colorTerm = t;
  return s;
}

std::unique_ptr<Host> MakeTerminalHost() { return std::make_unique<TerminalHost>(TerminalSettingsFromEnv()); }

}  // namespace kolt
