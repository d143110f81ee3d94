#include "host/cgi/cgi_receiver.h"

#include <nettle/sha2.h>
#include <poll.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

namespace kolt {

namespace {

using nlohmann::json;

constexpr uint64_t kLastClock = 8640000 - 1;  // hundredths of a second in a day
constexpr size_t kMaxArgs = 16;
constexpr size_t kMaxTail = 126;  // DOS's command tail
// After the page's keys the board's run leaves the menu and the exit screen,
// as a candidate does, so that its last page is the board's Upload listing.
constexpr uint64_t kLeaveAfter_us = 5000000;
constexpr KeyPair kEsc{0x01, 0x1B}, kEnter{0x1C, 0x0D};

struct ReplayTooLong {};

uint64_t CpuNow_us() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000 + static_cast<uint64_t>(t.tv_nsec) / 1000;
}

// The headless host that stops a replay past its CPU budget and keeps the
// names the program saved.
class ReplayHost : public HeadlessHost {
 public:
  explicit ReplayHost(uint64_t budget_us) : deadline_us_(CpuNow_us() + budget_us) {}
  void OnFrame(Machine& m, uint64_t frame) override {
    HeadlessHost::OnFrame(m, frame);
    if ((frame & 15) == 0 && CpuNow_us() > deadline_us_) throw ReplayTooLong{};
  }
  void OnFileSaved(Machine&, const std::string& path) override { saved_.push_back(path); }
  const std::vector<std::string>& Saved() const { return saved_; }

 private:
  uint64_t deadline_us_;
  std::vector<std::string> saved_;
};

struct Replay {
  bool tooLong = false;
  std::string failure;  // the program's own error report
  std::vector<std::string> saved;
  std::string page;
};

Replay RunReplay(const WebSession& s, const std::string& directory, bool leave, uint64_t budget_us,
                 const ProgramCall& program) {
  Machine::Options options;
  options.args = s.args;
  options.directory = directory;
  options.clockSeed = s.clockSeed;
  Machine machine(std::move(options));
  ReplayHost host(budget_us);
  std::vector<HeadlessHost::ScriptedKey> keys = s.keys;
  if (leave) {
    const uint64_t last = keys.empty() ? 0 : keys.back().at_us;
    keys.push_back({last + kLeaveAfter_us, kEsc});
    keys.push_back({last + 2 * kLeaveAfter_us, kEnter});
  }
  host.SetKeys(std::move(keys));
  machine.SetHost(&host);
  Replay r;
  try {
    program(machine);
  } catch (const ProgramEnd& e) {
    r.failure = e.code == 1 || e.code == 100 ? "" : e.report;
  } catch (const ReplayTooLong&) {
    r.tooLong = true;
  } catch (const std::exception& e) {
    r.failure = e.what();
  }
  r.saved = host.Saved();
  r.page = PageText(machine);
  return r;
}

CgiAnswer Refuse(int status, const std::string& why) { return {status, json{{"error", why}}.dump()}; }

// The body, exactly `length` bytes, within the time allowed.
std::string ReadBody(int fd, size_t length, int timeout_ms, std::string& body) {
  body.clear();
  body.reserve(length);
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  char buf[8192];
  while (body.size() < length) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (elapsed >= timeout_ms) return "timeout";
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(timeout_ms - elapsed));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return std::strerror(errno);
    if (ready == 0) return "timeout";
    const ssize_t n = read(fd, buf, std::min(sizeof buf, length - body.size()));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return std::strerror(errno);
    if (n == 0)
      return "the body ends after " + std::to_string(body.size()) + " of " + std::to_string(length) +
             " bytes";
    body.append(buf, static_cast<size_t>(n));
  }
  return "";
}

std::string FileName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ReadWhole(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// A private folder for the check run, removed with what the program saved in it.
class CheckDir {
 public:
  CheckDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/kolt-receive-XXXXXX";
    if (mkdtemp(t.data())) path_ = t;
  }
  ~CheckDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  CheckDir(const CheckDir&) = delete;
  CheckDir& operator=(const CheckDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

bool Printable(const std::string& s) {
  for (const char c : s) {
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

}  // namespace

std::string Sha256Hex(std::string_view bytes) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, sizeof digest, digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const uint8_t b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string ParseWebSession(std::string_view body, WebSession& out) {
  const json j = json::parse(body.begin(), body.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return "the body is not a JSON object";
  WebSession s;
  const auto clock = j.find("clock");
  if (clock == j.end() || !clock->is_number_unsigned() || clock->get<uint64_t>() > kLastClock)
    return "\"clock\" must be hundredths of a second since midnight";
  s.clockSeed = clock->get<uint64_t>();
  if (const auto args = j.find("args"); args != j.end()) {
    if (!args->is_array() || args->size() > kMaxArgs) return "\"args\" must be a list of at most 16 words";
    size_t tail = 0;
    for (const json& a : *args) {
      if (!a.is_string() || a.get<std::string>().empty() || !Printable(a.get<std::string>()))
        return "every word of \"args\" must be printable ASCII without blanks";
      tail += a.get<std::string>().size() + 1;
      s.args.push_back(a.get<std::string>());
    }
    if (tail > kMaxTail) return "\"args\" are longer than a DOS command line";
  }
  const auto keys = j.find("keys");
  if (keys == j.end() || !keys->is_array()) return "\"keys\" must be a list";
  uint64_t last = 0;
  for (const json& k : *keys) {
    if (!k.is_array() || k.size() != 2 || !k[0].is_number_unsigned() || !k[1].is_number_integer())
      return "every key must be [time in microseconds, key]";
    const uint64_t at = k[0].get<uint64_t>();
    const int64_t code = k[1].get<int64_t>();
    if (at < last || at > HeadlessHost::kMaxScriptTime_us)
      return "key times must not go back and must come within an hour";
    if (code < -1 || code > 0xFFFF) return "a key must be a BIOS scan/ASCII pair or -1 for the break";
    last = at;
    if (code < 0) {
      s.keys.push_back({at, {}, true});
    } else {
      s.keys.push_back({at, {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code & 0xFF)}, false});
    }
  }
  const auto file = j.find("file");
  if (file == j.end() || !file->is_string() || file->get<std::string>().empty() ||
      file->get<std::string>().size() > 12 || !Printable(file->get<std::string>()))
    return "\"file\" must be the 8.3 name the page saved";
  s.file = file->get<std::string>();
  const auto hash = j.find("sha256");
  if (hash == j.end() || !hash->is_string() || hash->get<std::string>().size() != 64)
    return "\"sha256\" must be 64 hex digits";
  for (char c : hash->get<std::string>()) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return "\"sha256\" must be 64 hex digits";
    s.sha256.push_back(c);
  }
  out = std::move(s);
  return "";
}

std::string WebSessionJson(const WebSession& s) {
  json keys = json::array();
  for (const auto& k : s.keys) {
    keys.push_back({k.at_us, k.isBreak ? -1 : k.key.scan * 256 + k.key.ascii});
  }
  return json{
      {"clock", s.clockSeed}, {"args", s.args}, {"keys", keys}, {"file", s.file}, {"sha256", s.sha256}}
      .dump();
}

CgiAnswer ReceiveApplication(std::string_view method, const char* contentLength, int bodyFd,
                             const ReceiverOptions& options, const ProgramCall& program) {
  if (method != "POST") return Refuse(405, "applications are sent with POST");
  if (!contentLength || !*contentLength) return Refuse(400, "the request has no length");
  uint64_t length = 0;
  for (const char* p = contentLength; *p; ++p) {
    if (*p < '0' || *p > '9') return Refuse(400, "the request's length is not a number");
    length = length * 10 + static_cast<uint64_t>(*p - '0');
    if (length > ReceiverOptions::kMaxBody) return Refuse(413, "an application's session is at most 64 KiB");
  }
  std::string body;
  if (const std::string why = ReadBody(bodyFd, length, options.bodyTimeout_ms, body); !why.empty()) {
    return why == "timeout" ? Refuse(408, "the body did not arrive in time") : Refuse(400, why);
  }
  WebSession session;
  if (const std::string why = ParseWebSession(body, session); !why.empty()) return Refuse(400, why);
  if (access(options.directory.c_str(), W_OK | X_OK) != 0)
    return Refuse(503, "the board cannot save applications now");

  // First in a folder of its own: a session that does not save the page's
  // file leaves nothing in the board's directory.
  {
    const CheckDir check;
    if (check.path().empty()) return Refuse(503, "no room to check the application");
    const Replay r = RunReplay(session, check.path(), false, options.cpuBudget_us, program);
    if (r.tooLong) return Refuse(422, "the session takes too long to replay");
    if (r.saved.empty()) return Refuse(422, "the session saves no application");
    if (FileName(r.saved.back()) != session.file)
      return Refuse(422, "the session saves " + FileName(r.saved.back()) + ", not " + session.file);
    std::string bytes;
    if (!ReadWhole(r.saved.back(), bytes) || Sha256Hex(bytes) != session.sha256)
      return Refuse(422, "the session does not save the page's file (SHA-256 differs)");
  }
  const Replay r = RunReplay(session, options.directory, true, options.cpuBudget_us, program);
  if (r.tooLong) return Refuse(422, "the session takes too long to replay");
  if (r.saved.empty()) {
    return Refuse(503,
                  "the board cannot save applications now" + (r.failure.empty() ? "" : ": " + r.failure));
  }
  return {200, json{{"saved", FileName(r.saved.back())}, {"page", r.page}}.dump()};
}

bool CgiRequested() { return std::getenv("GATEWAY_INTERFACE") != nullptr; }

int RunCgiReceiver(const ProgramCall& program) {
  // A backstop beside the replay's own budget: the kernel ends a run that
  // somehow escapes it.
  const rlimit cpu{10, 11};
  setrlimit(RLIMIT_CPU, &cpu);
  const char* method = std::getenv("REQUEST_METHOD");
  ReceiverOptions options;
  const CgiAnswer a =
      ReceiveApplication(method ? method : "", std::getenv("CONTENT_LENGTH"), STDIN_FILENO, options, program);
  static const struct {
    int status;
    const char* reason;
  } kReasons[] = {{200, "OK"},
                  {400, "Bad Request"},
                  {405, "Method Not Allowed"},
                  {408, "Request Timeout"},
                  {413, "Content Too Large"},
                  {422, "Unprocessable Content"},
                  {503, "Service Unavailable"}};
  const char* reason = "";
  for (const auto& r : kReasons) {
    if (r.status == a.status) reason = r.reason;
  }
  if (a.status != 200) {
    // The server's error log: the reason, never the body.
    const json j = json::parse(a.json);
    std::fprintf(stderr, "kolt-apply: refused an application (%d): %s\n", a.status,
                 j.value("error", std::string()).c_str());
  }
  std::string out = "Status: " + std::to_string(a.status) + " " + reason +
                    "\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n";
  if (a.status == 405) out += "Allow: POST\r\n";
  out += "\r\n" + a.json + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return a.status == 200 ? 0 : 1;
}

}  // namespace kolt
