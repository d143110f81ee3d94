#include "host/web/web_host.h"

#include <emscripten.h>

#include "host/web/embedded_font.h"
#include "platform/machine.h"

// The page's side (host/web/page/kolt-page.js) is reached through Module.koltPage.
// clang-format off
EM_JS(void, PagePresent, (const void* rgba, int width, int height), {
  Module.koltPage.present(HEAPU8.subarray(rgba, rgba + width * height * 4), width, height);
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
// Resolves at the display's next refresh.
EM_ASYNC_JS(void, PageNextFrame, (), { await Module.koltPage.nextFrame(); });
// clang-format on

namespace kolt {
namespace {

int64_t WallNow_us() { return static_cast<int64_t>(emscripten_get_now() * 1000.0); }

// Longest the program runs without giving the browser a turn when it is
// behind the wall clock (a slow machine): the page keeps answering.
constexpr int64_t kMaxBusy_us = 50000;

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
  Present();
  // Ahead of the wall clock: one display refresh at a time until the frame is due.
  do {
    Yield(m);
    wait = pacer_.Wait_us(m.Now_us(), WallNow_us());
  } while (wait > 0);
}

void WebHost::Yield(Machine& m) {
  if (webAudio_) webAudio_->Flush();
  PageNextFrame();
  lastYield_us_ = WallNow_us();
  DeliverKeys(m);
}

void WebHost::Present() {
  const VgaView& shown = latch_.Shown();
  if (pictureValid_ && VgaRenderer::SamePicture(shown, drawnView_)) return;
  drawnView_ = shown;
  const int width = VgaRenderer::PictureWidth(shown);
  scratch_.resize(picture_.size());
  renderer_.Render(shown, scratch_.data(), width);
  // 0xFFRRGGBB to the canvas's byte order R, G, B, A.
  for (uint32_t& p : scratch_) p = (p & 0xFF00FF00u) | (p >> 16 & 0xFFu) | (p & 0xFFu) << 16;
  // A blink phase of a hidden cursor changes the view, not the picture: the
  // page draws only what looks different.
  const bool same = pictureValid_ && width == pictureWidth_ && scratch_ == picture_;
  pictureValid_ = true;
  if (same) return;
  picture_.swap(scratch_);
  pictureWidth_ = width;
  PagePresent(picture_.data(), width, VgaRenderer::kHeight);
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

const std::string& WebHost::ShownPageText() {
  pageText_ = machine_ ? PageText(*machine_) : std::string();
  return pageText_;
}

}  // namespace kolt
