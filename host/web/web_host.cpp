#include "host/web/web_host.h"

#include <emscripten.h>

#include <algorithm>
#include <cstddef>

#include "host/web/embedded_font.h"
#include "platform/machine.h"

// The page's side (host/web/page/kolt-page.js) is reached through Module.koltPage.
// clang-format off
// Lines first .. first + lines - 1 of the picture, `width` pixels each.
EM_JS(void, PagePresent, (const void* rgba, int width, int first, int lines), {
  Module.koltPage.present(HEAPU8.subarray(rgba, rgba + width * lines * 4), width, first, lines);
});
EM_JS(int, PageAudioRate, (), { return Module.koltPage.audioRate(); });
EM_JS(void, PageAudio, (const float* samples, int count), {
  Module.koltPage.audio(HEAPF32.subarray(samples >> 2, (samples >> 2) + count));
});
EM_JS(void, PageSaved, (const char* path, const char* session), {
  Module.koltPage.saved(UTF8ToString(path), UTF8ToString(session));
});
EM_JS(void, PageEnded, (int code, const char* report, const char* output), {
  Module.koltPage.ended(code, UTF8ToString(report), UTF8ToString(output));
});
// Resolves at the display's next refresh; when `idle` (nothing has changed
// for a while) the page may wait longer, until a key or a timer.
EM_ASYNC_JS(void, PageNextFrame, (int idle), { await Module.koltPage.nextFrame(idle); });
// clang-format on

namespace kolt {
namespace {

int64_t WallNow_us() { return static_cast<int64_t>(emscripten_get_now() * 1000.0); }

// Longest the program runs without giving the browser a turn when it is
// behind the wall clock (a slow machine): the page keeps answering.
constexpr int64_t kMaxBusy_us = 50000;

// Frames without a change before the page may sleep longer than a refresh.
constexpr int kIdleAfterFrames = 35;

}  // namespace

void WebAudioOutput::Consume(const int16_t* samples, size_t n) {
  if (const int rate = PageAudioRate(); rate != rate_) {
    rate_ = rate;
    resampler_ = LinearResampler{};
    resampler_.SetRates(SoundDevice::kSampleRate, rate);
  }
  if (rate_ > 0) resampler_.Push(samples, n, out_);
}

void WebAudioOutput::Flush() {
  if (out_.empty()) return;
  PageAudio(out_.data(), static_cast<int>(out_.size()));
  out_.clear();
}

WebHost::WebHost() : renderer_(EmbeddedGlyphAtlas()) {
  picture_.assign(static_cast<size_t>(VgaRenderer::kWidth) * VgaRenderer::kHeight, 0);
}

void WebHost::Start(Machine& m) {
  machine_ = &m;
  pacer_.Anchor(m.Now_us(), WallNow_us());
  lastYield_us_ = WallNow_us();
}

bool WebHost::KeyDown(const WebKeyEvent& e) {
  const WebKeyAction action = WebKeyDown(e);
  if (action.kind == WebKeyAction::Kind::kNone) return false;
  if (pending_.size() < Machine::kMaxPendingKeys) pending_.push_back(action);
  return true;
}

void WebHost::Paste(std::string_view utf8) {
  for (const KeyPair& k : WebTextKeys(utf8)) {
    if (pending_.size() >= Machine::kMaxPendingKeys) break;
    pending_.push_back({WebKeyAction::Kind::kKey, k});
  }
}

void WebHost::DeliverKeys(Machine& m) {
  for (const WebKeyAction& a : pending_) {
    const bool isBreak = a.kind == WebKeyAction::Kind::kBreak;
    if (!sessionKeys_.empty()) sessionKeys_ += ',';
    sessionKeys_ += '[' + std::to_string(m.Now_us()) + ',' +
                    std::to_string(isBreak ? -1 : a.key.scan * 256 + a.key.ascii) + ']';
    if (isBreak) {
      m.PressBreak();
    } else {
      m.PressKey(a.key);
    }
  }
  pending_.clear();
}

void WebHost::OnFrame(Machine& m, uint64_t /*frame*/) {
  m.FillView(captured_);
  latch_.Push(captured_);
  DeliverKeys(m);
  const int64_t now = WallNow_us();
  int64_t wait = pacer_.Wait_us(m.Now_us(), now);
  if (wait <= 0 && now - lastYield_us_ < kMaxBusy_us) return;  // behind: catch up first
  ++unchangedFrames_;
  Present();
  // Ahead of the wall clock: one display refresh at a time until the frame is due.
  do {
    Yield(m);
    wait = pacer_.Wait_us(m.Now_us(), WallNow_us());
  } while (wait > 0);
}

void WebHost::Yield(Machine& m) {
  if (webAudio_) webAudio_->Flush();
  PageNextFrame(unchangedFrames_ >= kIdleAfterFrames ? 1 : 0);
  lastYield_us_ = WallNow_us();
  DeliverKeys(m);
}

void WebHost::Present() {
  const VgaView& shown = latch_.Shown();
  if (pictureValid_ && VgaRenderer::SamePicture(shown, drawnView_)) return;
  drawnView_ = shown;
  const int width = VgaRenderer::PictureWidth(shown);
  const auto w = static_cast<size_t>(width);
  scratch_.resize(picture_.size());
  renderer_.Render(shown, scratch_.data(), width);
  // Only the scan lines that look different go to the page (the title's
  // prompt moves one row; a blink phase of a hidden cursor changes nothing).
  int first = 0, last = VgaRenderer::kHeight - 1;
  if (pictureValid_ && width == pictureWidth_) {
    auto same = [&](int y) {
      const auto at = static_cast<size_t>(y) * w;
      return std::equal(scratch_.begin() + static_cast<std::ptrdiff_t>(at),
                        scratch_.begin() + static_cast<std::ptrdiff_t>(at + w),
                        picture_.begin() + static_cast<std::ptrdiff_t>(at));
    };
    while (first <= last && same(first)) ++first;
    while (last >= first && same(last)) --last;
  }
  pictureValid_ = true;
  picture_.swap(scratch_);
  pictureWidth_ = width;
  if (first > last) return;
  // 0xFFRRGGBB to the canvas's byte order R, G, B, A, for those lines alone.
  rgba_.resize(picture_.size());
  for (size_t i = static_cast<size_t>(first) * w, end = static_cast<size_t>(last + 1) * w; i < end; ++i) {
    const uint32_t p = picture_[i];
    rgba_[i] = (p & 0xFF00FF00u) | (p >> 16 & 0xFFu) | (p & 0xFFu) << 16;
  }
  PagePresent(rgba_.data() + static_cast<size_t>(first) * w, width, first, last - first + 1);
  unchangedFrames_ = 0;
}

void WebHost::OnFileSaved(Machine& /*m*/, const std::string& path) {
  const std::string session =
      "{\"clock\":" + std::to_string(clockSeed_) + ",\"args\":[],\"keys\":[" + sessionKeys_ + "]}";
  PageSaved(path.c_str(), session.c_str());
}

void WebHost::Finish(Machine& m, const ProgramEnd& end) {
  m.FillView(captured_);
  latch_.Push(captured_);
  latch_.Push(captured_);  // the last state, as it stays on the screen
  Present();
  PageEnded(end.code, end.report.c_str(), m.dos().StandardOutput().c_str());
}

bool WebHost::WaitingForAnyKey() const {
  // Within two frames: the program tests the status once a frame.
  return machine_ && machine_->bios().WaitingForAnyKey(30000);
}

const std::string& WebHost::ShownPageText() {
  pageText_ = machine_ ? PageText(*machine_) : std::string();
  return pageText_;
}

}  // namespace kolt
