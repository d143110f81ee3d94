// The web page host: the modelled VGA's exact picture on the page's canvas,
// keys from the page's keyboard events, sound into the page's audio graph,
// saved files offered as downloads. The program's waits give the browser its
// turn (Asyncify), one display refresh at a time, so the page never freezes.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/audio.h"
#include "host/core/frame_pacer.h"
#include "host/core/host.h"
#include "host/core/vga_renderer.h"
#include "host/web/linear_resampler.h"
#include "host/web/web_keys.h"

namespace kolt {

// Sound for the page, following the model clock: the samples up to the
// model's time, resampled to the page's rate and handed to the page's audio
// worklet when the host yields. Until the page's audio runs (browsers start
// it on the first key or click) they are made and dropped, so the music
// keeps its place.
class WebAudioOutput : public ModelClockOutput {
 public:
  // Hands what has been rendered to the page.
  void Flush();

 protected:
  void Consume(const int16_t* samples, size_t n) override;
  void Finish() override { Flush(); }

 private:
  int rate_ = 0;
  LinearResampler resampler_;
  std::vector<float> out_;
};

class WebHost : public Host {
 public:
  WebHost();
  void Start(Machine& m) override;
  void OnFrame(Machine& m, uint64_t frame) override;
  void OnFileSaved(Machine& m, const std::string& path) override;
  void Finish(Machine& m, const ProgramEnd& end) override;

  void SetWebAudio(WebAudioOutput* audio) { webAudio_ = audio; }
  // The DOS clock the PC started from, part of the session a board replays.
  void SetClockSeed(uint64_t hundredths) { clockSeed_ = hundredths; }
  // From the page's event handlers (between the program's turns); the keys
  // go to the PC at its next frame, a flood past the PC's queue is lost.
  bool KeyDown(const WebKeyEvent& e);
  void Paste(std::string_view utf8);
  const std::string& ShownPageText();
  // The program waits for any key (the title, the exit screen): a tap counts.
  bool WaitingForAnyKey() const;
  double ModelMs() const { return machine_ ? static_cast<double>(machine_->Now_us()) / 1000.0 : 0.0; }

 private:
  void DeliverKeys(Machine& m);
  void Present();
  void Yield(Machine& m);

  VgaRenderer renderer_;
  VgaView captured_{};
  DisplayLatch latch_;
  VgaView drawnView_{};
  bool pictureValid_ = false;
  std::vector<uint32_t> picture_, scratch_, rgba_;
  int unchangedFrames_ = 0;
  int pictureWidth_ = 0;
  std::deque<WebKeyAction> pending_;
  FramePacer pacer_;
  int64_t lastYield_us_ = 0;
  WebAudioOutput* webAudio_ = nullptr;
  Machine* machine_ = nullptr;
  std::string pageText_;
  // Every key as the PC took it, with the model time: the session as JSON
  // for the board's receiver ({"clock", "args", "keys": [[at_us, key]]}).
  std::string sessionKeys_;
  uint64_t clockSeed_ = 0;
};

}  // namespace kolt
