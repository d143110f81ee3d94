/*
 * Reads the command line, obtains one module from a file or from the embedded tunes, and prints,
 * renders or plays it. RunKoltPlay is the way in: ParseOptions fills an Options, the module is
 * loaded and checked, and control then goes to PrintInfo, Render or PlayLive. Both of the last two
 * drive a SoundDevice whose music driver runs the tune. Render pulls samples tick by tick and
 * passes them to WavSink and VgmWriter, while PlayLive lets the audio output pull them and only
 * polls. Time is counted in samples at the chip's rate throughout.
 */
#include "tools/kolt_play/kolt_play.h"

#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

#include "host/core/audio_wav.h"
#include "host/core/band_limited_resampler.h"
#include "host/window/audio_sdl.h"
#include "platform/sound_device.h"
#include "player/hsc_player.h"
#include "player/music_driver.h"
#include "tools/kolt_play/module_file.h"
#include "tools/kolt_play/vgm_writer.h"

namespace kolt::play {

namespace {

constexpr uint32_t kChipRate = SoundDevice::kSampleRate;
// The timer fires kPitHz / kTickDivisor times a second, so one tick lasts this many chip samples.
// It is kept as a double because the quotient need not be whole, and a rounded value would drift
// over a long tune.
constexpr double kSamplesPerTick = double{HscPlayer::kTickDivisor} * kChipRate / HscPlayer::kPitHz;

constexpr const char* kUsage =
    "usage: kolt-play [options] FILE.hsc\n"
    "       kolt-play [options] --tune intro|menu|alternate\n"
    "\n"
    "Plays an HSC-tracker module on the audio device until Ctrl-C, or renders it.\n"
    "  --once          stop at the end of the order list instead of looping\n"
    "  --seconds N     play or render N seconds\n"
    "  --wav OUT.wav   render to a 16-bit mono WAV file (one pass unless --seconds)\n"
    "  --rate HZ       sample rate of the WAV file (default 49716, the chip's own)\n"
    "  --vgm OUT.vgm   write the chip's register stream as VGM 1.51 (one pass with\n"
    "                  its loop point unless --seconds)\n"
    "  --tune NAME     the program's own intro, menu or alternate tune\n"
    "  --raw           the chip's samples exactly as its registers give them, for\n"
    "                  comparisons: no coupling filter (DC, below 10 Hz), no fade\n"
    "                  when the music stops\n"
    "  --info          print the instruments in use, the order list and the patterns\n"
    "  --help          this text\n"
    "  --version       the version\n";

// An empty string means the option was not given, which is how the rest of the file tests for it.
struct Options {
  std::string file;
  std::string tune;
  bool once = false;
  // Unset means a single pass in Render, but play without a time limit in PlayLive.
  std::optional<double> seconds;
  std::string wav;
  std::string vgm;
  uint32_t rate_hz = kChipRate;
  // Tells an explicit --rate from the default, so that --rate without --wav is refused even when
  // it names the default rate.
  bool rateGiven = false;
  bool info = false;
  bool raw = false;
  bool help = false;
  bool version = false;
};

// Parses the arguments; returns an error line, empty when they make sense.
std::string ParseOptions(const std::vector<std::string>& args, Options& o) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    std::string value;
    bool hasValue = false;
    // Splits --name=value at the first equals sign, so the value may hold further ones. A file
    // name that contains an equals sign stays whole because it does not start with two dashes.
    if (a.rfind("--", 0) == 0) {
      if (const size_t eq = a.find('='); eq != std::string::npos) {
        value = a.substr(eq + 1);
        a = a.substr(0, eq);
        hasValue = true;
      }
    }
    // An inline value wins; otherwise the next argument is consumed, whatever it looks like, and i
    // moves past it so the loop does not read it again.
    auto takeValue = [&]() -> bool {
      if (hasValue) return true;
      if (i + 1 >= args.size()) return false;
      value = args[++i];
      return true;
    };
    auto needsValue = [&]() { return a + " needs a value"; };
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--once") {
      o.once = true;
    } else if (a == "--info") {
      o.info = true;
    } else if (a == "--raw") {
      o.raw = true;
    } else if (a == "--seconds") {
      if (!takeValue()) return needsValue();
      char* end = nullptr;
      const double s = std::strtod(value.c_str(), &end);
      // The end pointer catches trailing text such as "1.5x". Writing the test as !(s > 0) also
      // refuses NaN, for which each comparison is false, and infinity fails the upper limit.
      if (value.empty() || *end != '\0' || !(s > 0) || s > 24 * 3600.0) {
        return "--seconds wants a number of seconds above 0 (up to a day), not \"" + value + "\"";
      }
      o.seconds = s;
    } else if (a == "--wav") {
      if (!takeValue() || value.empty()) return needsValue();
      o.wav = value;
    } else if (a == "--vgm") {
      if (!takeValue() || value.empty()) return needsValue();
      o.vgm = value;
    } else if (a == "--rate") {
      if (!takeValue()) return needsValue();
      char* end = nullptr;
      const long r = std::strtol(value.c_str(), &end, 10);
      // A number too large for long comes back from strtol as the largest long, so the range test
      // refuses it too.
      if (value.empty() || *end != '\0' || r < 8000 || r > 192000) {
        return "--rate wants a sample rate from 8000 to 192000 Hz, not \"" + value + "\"";
      }
      o.rate_hz = static_cast<uint32_t>(r);
      o.rateGiven = true;
    } else if (a == "--tune") {
      if (!takeValue()) return needsValue();
      o.tune = value;
    } else if (a.size() > 1 && a[0] == '-') {
      return "unknown option " + a;
    } else if (!o.file.empty()) {
      return "one module at a time: \"" + o.file + "\" and \"" + a + "\"";
    } else {
      o.file = a;
    }
  }
  // Help and version need no module, so they return before the checks on combinations.
  if (o.help || o.version) return "";
  // The two sides are equal when both a file and a tune are given or when neither is; exactly one
  // is wanted.
  if (o.file.empty() == o.tune.empty()) return "give one module file or --tune intro|menu|alternate";
  if (o.once && o.seconds) return "--once and --seconds exclude each other";
  if (o.rateGiven && o.wav.empty()) return "--rate goes with --wav";
  return "";
}

// With the error code, equivalent returns false instead of throwing, so an output that does not
// exist yet counts as a different file. Two spellings of one path, or a link to it, count as the
// same.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec);
}

// Minutes, then seconds padded to four characters with one decimal: 65.5 gives "1:05.5".
std::string Clock(double seconds) {
  const int minutes = static_cast<int>(seconds / 60);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d:%04.1f", minutes, seconds - minutes * 60);
  return buf;
}

std::string Hex(uint8_t v) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02X", v);
  return buf;
}

// Takes its figures from InspectModule, which runs one pass, and reads the instrument bytes
// straight from the module.
void PrintInfo(const Module& m, std::ostream& out) {
  const ModuleInfo info = InspectModule(m.bytes);
  out << m.name << ": " << m.bytes.size() << " bytes, " << info.wholePatterns << " pattern"
      << (info.wholePatterns == 1 ? "" : "s") << "\n";
  out << "order list:";
  for (uint8_t e : info.orders) {
    // Below 80h an entry is a pattern number. From 80h to B1h it is a jump whose low seven bits
    // are the target, so 83h prints "then order 3". Anything higher ends the list.
    if (e < 0x80) {
      out << ' ' << int{e};
    } else if (e <= 0xB1) {
      out << ", then order " << (e & 0x7F);
    } else {
      out << ", end (" << Hex(e) << "h)";
    }
  }
  // A list whose last entry is a pattern has neither jump nor end mark, so play wraps to the first
  // order.
  if (!info.orders.empty() && info.orders.back() < 0x80) out << ", then from the start";
  out << "\n";
  out << "one pass: " << info.passOrders << " order" << (info.passOrders == 1 ? "" : "s") << ", "
      << info.passRows << " rows, "
      << Clock(static_cast<double>(info.passTicks) * kSamplesPerTick / kChipRate);
  if (info.loopOrder >= 0) {
    out << ", then back to order " << info.loopOrder << "\n";
  } else {
    out << ", then nothing more to play\n";
  }
  if (info.truncated) out << "cut short: " << info.truncation << "\n";
  out << "instruments in use (" << info.instrumentsInUse.size()
      << "), bytes 23h 20h 43h 40h 63h 60h 83h 80h C0h "
      << "E3h E0h, fine-tune:\n";
  for (int i : info.instrumentsInUse) {
    const uint8_t* p = m.bytes.data() + static_cast<size_t>(i) * HscPlayer::kInstrumentBytes;
    char num[16];
    // Instruments are numbered from 0 in the data and from 1 in the print.
    std::snprintf(num, sizeof num, "%4d ", i + 1);
    out << num;
    for (size_t b = 0; b < 11; ++b) out << ' ' << Hex(p[b]);
    // The fine-tune is the high half of the twelfth byte: 30h prints "+3".
    out << "  +" << (p[11] >> 4) << "\n";
  }
}

// The render's WAV file at the chip's rate or, through the band-limited
// resampler, at another: N seconds are exactly N x rate samples.
class WavSink {
 public:
  // Must succeed before Put, which uses the resampler without a check. The resampler's constructor
  // reports failure by throwing, which is turned into a false return and a kept message here.
  bool Open(const std::string& path, uint32_t rate_hz) {
    try {
      resampler_ = std::make_unique<Resampler>(kChipRate, rate_hz);
    } catch (const std::exception& e) {
      error_ = e.what();
      return false;
    }
    return wav_.Open(path, rate_hz);
  }
  void Put(const int16_t* s, size_t n) {
    buf_.clear();
    resampler_->Process(s, n, buf_);
    wav_.Write(buf_.data(), buf_.size());
  }
  // The resampler may still hold samples back, so its tail is written before the file is closed;
  // without it the WAV would come out short.
  bool Close() {
    if (resampler_) {
      buf_.clear();
      resampler_->Finish(buf_);
      wav_.Write(buf_.data(), buf_.size());
    }
    return wav_.Close();
  }
  std::string Error() const { return error_.empty() ? wav_.Error() : error_; }

 private:
  WavWriter wav_;
  std::unique_ptr<Resampler> resampler_;
  std::vector<int16_t> buf_;
  std::string error_;
};

// Draws one line over itself, and only when the whole percentage changes, so calling Update on
// each tick costs little output.
class ProgressBar {
 public:
  ProgressBar(std::ostream& err, bool show, double total_s) : err_(err), show_(show), total_s_(total_s) {}
  void Update(double done_s) {
    if (!show_ || total_s_ <= 0) return;
    // Capped at 100 because the total for a single pass is an estimate. At 50 percent, 15 of the
    // 30 places are filled.
    const int percent = static_cast<int>(std::min(100.0, 100 * done_s / total_s_));
    if (percent == shown_) return;
    shown_ = percent;
    constexpr int kWidth = 30;
    const int filled = percent * kWidth / 100;
    err_ << "\r[" << std::string(static_cast<size_t>(filled), '#')
         << std::string(static_cast<size_t>(kWidth - filled), '-') << "] " << percent << "%  "
         << Clock(done_s) << " of " << Clock(total_s_) << "\x1b[K" << std::flush;
  }
  void Done() {
    // Ends the line only if a bar was drawn, so nothing stray goes to a redirected stream.
    if (show_ && shown_ >= 0) err_ << "\n" << std::flush;
  }

 private:
  std::ostream& err_;
  bool show_;
  double total_s_;
  // Starts at -1 so that 0 percent also counts as a change and is drawn.
  int shown_ = -1;
};

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (f) f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing pushes out the buffered bytes, so a full disk may show only here; the state is
  // therefore tested after it.
  if (f) f.close();
  if (!f) error = std::strerror(errno);
  return static_cast<bool>(f);
}

// Renders faster than real time through the same sound device the program
// plays on: tick by tick, so a single pass ends exactly on the tick that
// would go back in the order list.
int Render(const Module& m, const Options& o, std::ostream& err, bool errTerminal) {
  WavSink wav;
  if (!o.wav.empty() && !wav.Open(o.wav, o.rate_hz)) {
    err << "kolt-play: " << o.wav << ": cannot write: " << wav.Error() << "\n";
    return 1;
  }
  const bool onePass = !o.seconds;
  const ModuleInfo info = InspectModule(m.bytes);
  // Two seconds are 99432 samples at 49716 Hz. Without --seconds the limit is out of reach and the
  // loop ends on the player's state.
  const uint64_t total = o.seconds ? static_cast<uint64_t>(std::llround(*o.seconds * kChipRate)) : UINT64_MAX;
  const double total_s =
      o.seconds ? *o.seconds : static_cast<double>(info.passTicks + 1) * kSamplesPerTick / kChipRate;

  SoundDevice device;
  device.SetCardOutput(!o.raw);
  TickedSound ticked(device);
  VgmWriter vgm(kChipRate);
  // Register writes wait here until the loop knows whether they belong to this pass; only then
  // does flush hand them to the VGM writer with their sample times.
  std::vector<std::tuple<uint8_t, uint8_t, uint64_t>> pending;
  device.SetRegisterTap(
      [&](uint8_t reg, uint8_t value, uint64_t sample) { pending.emplace_back(reg, value, sample); });
  auto flush = [&] {
    for (const auto& [reg, value, sample] : pending) vgm.Write(reg, value, sample);
    pending.clear();
  };
  MusicOf(device).PlayTune(m.bytes.data(), m.bytes.size());
  flush();

  std::map<int, VgmWriter::Mark> orderStarts;  // where each order first began
  ProgressBar bar(err, errTerminal, total_s);
  std::vector<int16_t> buf;
  uint64_t done = 0;
  uint64_t rows = 0;
  int loopOrder = -1;
  while (done < total) {
    // Stops at the next tick or at the requested end, whichever is nearer, so the player's state
    // can be looked at after each tick.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(ticked.FramesToNextTick(), total - done));
    buf.resize(n);
    ticked.Render(buf.data(), n);
    if (!o.wav.empty()) wav.Put(buf.data(), n);
    done += n;
    if (done == total) break;
    const auto [loops, playing, rowsPlayed, at, back] = MusicOf(device).WithPlayer([](HscPlayer& p) {
      return std::make_tuple(p.Loops(), p.Playing(), p.RowsPlayed(), p.Current(), p.LoopOrder());
    });
    if (onePass && (loops > 0 || !playing)) {
      // Stays -1 when the tune stops by itself or the render is timed, and then no loop point is
      // found below.
      if (loops > 0) loopOrder = back;
      pending.clear();  // the next pass's first row
      break;
    }
    if (rowsPlayed != rows) {
      rows = rowsPlayed;
      // The mark has to be taken before flush: it then lies ahead of the row's own register
      // writes, and a looping VGM player repeats them. Only the first visit to an order counts.
      if (at.row == 0 && !orderStarts.count(at.order)) orderStarts.emplace(at.order, vgm.MarkHere(done));
    }
    flush();
    bar.Update(static_cast<double>(done) / kChipRate);
  }
  bar.Update(static_cast<double>(done) / kChipRate);
  bar.Done();

  int code = 0;
  // A failed WAV does not keep the VGM from being written; the exit code still reports the
  // failure.
  if (!o.wav.empty() && !wav.Close()) {
    err << "kolt-play: " << o.wav << ": cannot write: " << wav.Error() << "\n";
    code = 1;
  }
  if (!o.vgm.empty()) {
    if (auto it = orderStarts.find(loopOrder); it != orderStarts.end()) vgm.SetLoop(it->second);
    std::string error;
    if (!WriteFile(o.vgm, vgm.Finish(done), error)) {
      err << "kolt-play: " << o.vgm << ": cannot write: " << error << "\n";
      code = 1;
    }
  }
  return code;
}

// The handler does no more than set this flag, as little else is allowed inside a signal handler;
// the loop in PlayLive polls it.
volatile sig_atomic_t gInterrupted = 0;
void OnInterrupt(int) { gInterrupted = 1; }

// Plays on the audio device until Ctrl-C (or the end of one pass, or the
// seconds given), redrawing one progress line in place.
int PlayLive(const Module& m, const Options& o, std::ostream& out, std::ostream& err, bool outTerminal) {
  SoundDevice device;
  device.SetCardOutput(!o.raw);
  MusicOf(device).SetStopAtLoop(o.once);
  MusicOf(device).PlayTune(m.bytes.data(), m.bytes.size());
  // Declared after the device it plays, so it is destroyed first.
  SdlAudioOutput audio;
  audio.StartDevice(device);
  if (!audio.Open()) {
    err << "kolt-play: no audio device to play on; --wav or --vgm render to a file\n";
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  struct sigaction oldInt {
  }, oldTerm{};
  // Cleared before the handlers go in, so an interrupt from an earlier run in the same process
  // does not end this one at once.
  gInterrupted = 0;
  sigaction(SIGINT, &sa, &oldInt);
  sigaction(SIGTERM, &sa, &oldTerm);

  const uint64_t total = o.seconds ? static_cast<uint64_t>(std::llround(*o.seconds * kChipRate)) : UINT64_MAX;
  int endingPolls = -1;
  while (!gInterrupted) {
    const timespec pause{0, 100 * 1000 * 1000};
    // A signal cuts the sleep short, so Ctrl-C takes effect without waiting out the 100 ms.
    nanosleep(&pause, nullptr);
    const auto [playing, at] =
        MusicOf(device).WithPlayer([](HscPlayer& p) { return std::make_pair(p.Playing(), p.Current()); });
    const uint64_t samples = device.SamplesRendered();
    if (outTerminal) {
      out << "\rorder " << at.order << "  pattern " << at.pattern << "  row " << at.row << "  "
          << Clock(static_cast<double>(samples) / kChipRate) << "\x1b[K" << std::flush;
    }
    if (samples >= total) break;
    // Once the player has stopped, let the device play out what it holds.
    if (!playing && endingPolls < 0) endingPolls = 3;
    // Counts 3, 2, 1, 0 over successive polls and leaves on the fourth, about 300 ms after the
    // stop was noticed.
    if (endingPolls >= 0 && endingPolls-- == 0) break;
  }
  audio.Stop();
  // Puts back the caller's handlers, which were replaced only after the device had opened; the
  // early return above thus has nothing to restore.
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);
  if (outTerminal) out << "\n" << std::flush;
  return 0;
}

}  // namespace

int RunKoltPlay(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                Terminals terminals) {
  Options o;
  if (const std::string problem = ParseOptions(args, o); !problem.empty()) {
    err << "kolt-play: " << problem << " (see --help)\n";
    return 2;
  }
  if (o.help) {
    out << kUsage;
    return 0;
  }
  if (o.version) {
    out << "kolt-play " << KOLT_VERSION << "\n";
    return 0;
  }
  LoadResult loaded;
  if (!o.tune.empty()) {
    Module m;
    if (!EmbeddedTune(o.tune, m)) {
      err << "kolt-play: no tune \"" << o.tune << "\": intro, menu or alternate\n";
      return 2;
    }
    loaded = CheckModule(std::move(m));
  } else {
    // Checked before any output is opened, since opening one truncates it and would destroy the
    // module.
    for (const std::string& output : {o.wav, o.vgm}) {
      if (!output.empty() && SameFile(output, o.file)) {
        err << "kolt-play: " << output << " is the module itself; give another file to write\n";
        return 2;
      }
    }
    loaded = LoadModuleFile(o.file);
  }
  if (!loaded.ok) {
    err << "kolt-play: " << loaded.error << "\n";
    return 2;
  }
  if (!loaded.warning.empty()) err << "kolt-play: warning: " << loaded.warning << "\n";

  if (o.info) PrintInfo(loaded.module, out);
  // With --info the listing comes first and the render still runs; --info alone ends without
  // playing.
  if (!o.wav.empty() || !o.vgm.empty()) return Render(loaded.module, o, err, terminals.err);
  if (o.info) return 0;
  return PlayLive(loaded.module, o, out, err, terminals.out);
}

}  // namespace kolt::play
