#include "host/terminal/stream_presenter.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace kolt {

void StreamPresenter::DropPending() {
  pending_.clear();
  pos_ = 0;
}

void StreamPresenter::Flush(const std::function<ssize_t(const char*, size_t)>& write) {
  while (pos_ < pending_.size() && !gone_) {
    const ssize_t n = write(pending_.data() + pos_, pending_.size() - pos_);
    if (n > 0) {
      pos_ += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    gone_ = true;  // EPIPE, EIO, a reset: nobody is there any more
  }
  if (pos_ >= pending_.size()) {
    DropPending();
  } else if (pos_ >= pending_.size() / 2) {
    // Keep the copy small while the other end takes our bytes slowly.
    pending_.erase(0, pos_);
    pos_ = 0;
  }
}

bool StreamPresenter::OutputGone(short revents) { return (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0; }

void StreamPresenter::EndFrame(bool sent) {
  if (!polled_ || sent || keyCame_ || !keys_.empty()) {
    quietFrames_ = 0;
  } else if (drawn_) {
    ++quietFrames_;
  }
  // A frame that was not drawn (too soon after the last, the other end still
  // busy) says nothing: it may hold a change, such as a key's answer while
  // frames owed run at once, which must go out before any nap.
  polled_ = keyCame_ = drawn_ = false;
}

void StreamPresenter::TakeKey(const KeyEvent& e) {
  if (e.kind != KeyEvent::Kind::kKey && e.kind != KeyEvent::Kind::kBreak) return;
  keyCame_ = true;
  quietFrames_ = 0;
  if (keys_.size() < kMaxQueuedKeys) {
    keys_.push_back(e);
  } else if (e.kind == KeyEvent::Kind::kBreak) {
    breakLate_ = true;  // the way out is never dropped
  } else {
    ++refused_;
  }
}

void StreamPresenter::Deliver(Machine& m) {
  // Behind the notice the page cannot be seen: keys wait for it (past the
  // queue's bound they are dropped with the beep); the break still ends.
  if (small_) {
    const auto isBreak = [](const KeyEvent& e) { return e.kind == KeyEvent::Kind::kBreak; };
    if (std::any_of(keys_.begin(), keys_.end(), isBreak)) breakLate_ = true;
    std::erase_if(keys_, isBreak);
    if (breakLate_) m.PressBreak();
    if (refused_ > 0) m.bios().RefuseKey();
    refused_ = 0;
    breakLate_ = false;
    return;
  }
  for (const KeyEvent& e : keys_) {
    if (e.kind == KeyEvent::Kind::kKey) m.PressKey(e.key);
    if (e.kind == KeyEvent::Kind::kBreak) m.PressBreak();
  }
  keys_.clear();
  if (breakLate_) m.PressBreak();
  if (refused_ > 0) m.bios().RefuseKey();
  refused_ = 0;
  breakLate_ = false;
}

void StreamPresenter::SetSize(int columns, int rows) {
  columns_ = columns;
  rows_ = rows;
  small_ = (columns > 0 && columns < VgaView::kColumns) || (rows > 0 && rows < VgaView::kRows);
  Invalidate();
}

bool StreamPresenter::FrameDue(int64_t now_us, int unsent) {
  if (TooSoon(now_us) || unsent > kMaxUnsent) return false;
  lastFrame_us_ = now_us;
  drawn_ = true;
  return true;
}

void StreamPresenter::Render(Machine& m, TerminalRenderer& renderer, std::string& out) {
  if (small_) {
    if (noticeShown_) return;
    out +=
        SmallTerminalNotice(columns_ > 0 ? columns_ : VgaView::kColumns, rows_ > 0 ? rows_ : VgaView::kRows);
    noticeShown_ = true;
    renderer.Invalidate();  // the notice cleared the screen
    return;
  }
  m.FillView(view_);
  renderer.Render(view_, out);
}

const VgaView& StreamPresenter::Capture(const Machine& m) {
  m.FillView(view_);
  return view_;
}

std::string StreamPresenter::LastPage(const VgaView& view, ColourMode mode) {
  return FinalRows(view, FinalRowsInTrueColour(mode));
}

}  // namespace kolt
