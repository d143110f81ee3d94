// What the terminal host and the door's stream host share between the model
// and a byte stream to a terminal or a caller's client: the output queue and
// its flush, the frame period and the throttle that drops frames the other
// end cannot take, the keys handed to the PC at each frame, the notice while
// the other end is smaller than the page, and the last page. The hosts keep
// their own descriptors, protocol and start-up; this keeps one rule for each
// of these.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/frame_pacer.h"
#include "host/terminal/key_map.h"
#include "host/terminal/terminal_renderer.h"
#include "platform/machine.h"
#include "platform/vga_view.h"

namespace kolt {

class StreamPresenter {
 public:
  static constexpr int64_t kFramePeriod_us = static_cast<int64_t>(1e6 / Machine::kFrameRate_hz);
  // A new frame goes out only once the other end has taken nearly all of the
  // last one (what the kernel still holds, TIOCOUTQ): frames it cannot take
  // are dropped, not queued up, and the next one carries all that changed.
  static constexpr int kMaxUnsent = 8192;
  // Keys waiting for the next frame: as many as the machine can take at once
  // (a paste that big is handed on whole); past that they are dropped with
  // the beep, as the machine drops them.
  static constexpr size_t kMaxQueuedKeys =
      Machine::kMaxPendingKeys + static_cast<size_t>(Keyboard::kCapacity);

  // --- output ------------------------------------------------------------
  // Bytes for the other end, as they go on the wire (already escaped).
  void Queue(std::string_view bytes) { pending_ += bytes; }
  // The queue itself, to append to (a protocol's escaping writes into it).
  std::string& Output() { return pending_; }
  [[nodiscard]] std::string_view Unwritten() const { return std::string_view(pending_).substr(pos_); }
  [[nodiscard]] bool HasPending() const { return pos_ < pending_.size(); }
  [[nodiscard]] size_t Backlog() const { return pending_.size() - pos_; }
  // What waits is forgotten (the terminal was taken away, the session ended).
  void DropPending();
  // Writes what waits while `write` takes it: `write` returns the bytes it
  // wrote, or -1 with errno (EAGAIN: the other end is full for now; EINTR:
  // again; anything else: it is gone, and Gone() says so from then on).
  void Flush(const std::function<ssize_t(const char*, size_t)>& write);
  [[nodiscard]] bool Gone() const { return gone_; }
  void SetGone() { gone_ = true; }
  // The answer to a poll for POLLOUT: an error or a hang-up on the output is
  // the other end gone, for either host.
  static bool OutputGone(short revents);

  // --- keys --------------------------------------------------------------
  // A key or the break key for the PC; other events are not the PC's.
  void TakeKey(const KeyEvent& e);
  // Hands the keys taken since the last frame to the PC, in order; a key
  // dropped meanwhile beeps once, and a break key dropped still breaks.
  // While the notice shows, keys wait (the break does not).
  void Deliver(Machine& m);
  [[nodiscard]] size_t KeysWaiting() const { return keys_.size(); }

  // --- frames ------------------------------------------------------------
  // The other end's size in cells (0 for a side it does not know, taken to
  // be big enough); smaller than the page, it gets the notice instead.
  void SetSize(int columns, int rows);
  [[nodiscard]] bool Small() const { return small_; }
  // The renderer must repaint and a notice be shown anew (a resize, a resume).
  void Invalidate() {
    noticeShown_ = false;
    quietFrames_ = 0;  // the repaint goes out at the next frame, not after a nap
  }
  // Whether a frame goes out now, given what the kernel still holds: none of
  // the last one waits here, at most kMaxUnsent there, and half a frame
  // period has passed since the last (a host catching up does not flood).
  bool FrameDue(int64_t now_us, int unsent);
  // No frame can go out now, whatever the kernel holds: asked first, it
  // spares the frames run at once after a nap the questions to the kernel.
  [[nodiscard]] bool TooSoon(int64_t now_us) const {
    return HasPending() || now_us - lastFrame_us_ < kFramePeriod_us / 2;
  }
  // Starts the pace afresh (after a stop).
  void Resync() {
    lastFrame_us_ = 0;
    quietFrames_ = 0;
  }
  // Appends what brings the other end to the page now: the changes, or the
  // notice (once) while it is too small. The view drawn is View().
  void Render(Machine& m, TerminalRenderer& renderer, std::string& out);
  [[nodiscard]] const VgaView& View() const { return view_; }
  // Snapshot of the PC's page now, for the end.
  const VgaView& Capture(const Machine& m);

  // --- idle --------------------------------------------------------------
  // Quiet for this many frames drawn (the program only polled, nothing went
  // out, no key came), a host may nap until kNap_us past the last frame and then
  // run the frames owed at once: a few wake-ups a second instead of 70. A
  // key or the other end wakes it at once, as ever: anything that wakes it
  // once the frame is due runs the frames. A change the program makes on its
  // own after a quiet spell shows at the end of the nap it fell in or of the
  // next (of frames run at once, only the first is drawn).
  // Longer than the still moments inside the program's animations (up to
  // 19 frames between two steps of a transition): those keep their pace.
  static constexpr int kQuietFrames = 30;
  static constexpr int64_t kNap_us = 200000;
  // Behind by less than the pacer's bound at the nap's end: no time is dropped.
  static_assert(kNap_us - kFramePeriod_us < FramePacer::kMaxLag_us);
  // The program polled (the keyboard, the retrace) in this frame.
  void NoteIdle() { polled_ = true; }
  // At each frame's end: whether it sent anything to the other end (false
  // too when FrameDue said no).
  void EndFrame(bool sent);
  [[nodiscard]] bool Quiet() const { return quietFrames_ >= kQuietFrames; }
  // When to wake for a frame due at due_us, seen at now_us. The nap's end
  // follows from the frame, not from now: waking for something else (a
  // byte that is no key, a signal) does not make it longer.
  [[nodiscard]] int64_t Wake_us(int64_t due_us, int64_t now_us) const {
    return Quiet() && due_us > now_us ? due_us - kFramePeriod_us + kNap_us : due_us;
  }

  // --- the end -----------------------------------------------------------
  // The page's rows for a terminal's normal screen after the end, each cell
  // in its colours. The terminal's palette has been given back by then, so
  // the page's own colours go as RGB wherever the terminal takes RGB (true
  // colour and palette mode alike); elsewhere the standard colours.
  static std::string LastPage(const VgaView& view, ColourMode mode);

 private:
  std::string pending_;
  size_t pos_ = 0;
  bool gone_ = false;
  std::vector<KeyEvent> keys_;
  size_t refused_ = 0;  // keys dropped since the last frame
  bool breakLate_ = false;
  int columns_ = 0, rows_ = 0;
  bool small_ = false, noticeShown_ = false;
  int64_t lastFrame_us_ = 0;
  bool polled_ = false, keyCame_ = false, drawn_ = false;
  int quietFrames_ = 0;
  VgaView view_;
};

}  // namespace kolt
