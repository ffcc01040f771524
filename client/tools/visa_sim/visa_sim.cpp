// A simulated VISA library with one power meter behind every primary address
// 1 to 30 of interface board 0 ("GPIB0::{address}::INSTR").
//
// The meter answers the query "OD" (written with CR LF) with one line of
// fields, such as "V  1N  00100.2E+0,A  1N  0.3452E+0,W  1N  00034.5E+0", the
// power drifting around 34.5 W. Any other command gets no answer, so the
// read that follows waits the session's time-out and fails with
// VI_ERROR_TMO, as a real bus does.
//
// The functions named visa_sim_* steer it (for tests): a fixed answer, a
// silent meter, a refused open; and they report what the caller did. The
// simulator also counts misuse: a call on a session that is not open, or a
// session closed while a read on it is in progress.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#if defined(_WIN32)
#define SIM_EXPORT extern "C" __declspec(dllexport)
#else
#define SIM_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

using ViStatus = std::int32_t;
using ViUInt32 = std::uint32_t;
using ViSession = ViUInt32;
#if UINTPTR_MAX > 0xFFFFFFFFu
using ViAttrState = std::uint64_t;
#else
using ViAttrState = std::uint32_t;
#endif

constexpr ViStatus kSuccess = 0;
constexpr ViStatus kTermChar = 0x3FFF0005;
constexpr ViStatus kMaxCount = 0x3FFF0006;
constexpr ViStatus kInvObject = static_cast<ViStatus>(0xBFFF000Eu);
constexpr ViStatus kRsrcNotFound = static_cast<ViStatus>(0xBFFF0011u);
constexpr ViStatus kTimeout = static_cast<ViStatus>(0xBFFF0015u);
constexpr ViStatus kNoListeners = static_cast<ViStatus>(0xBFFF005Fu);

constexpr ViUInt32 kAttrTermChar = 0x3FFF0018u;
constexpr ViUInt32 kAttrTimeout = 0x3FFF001Au;
constexpr ViUInt32 kAttrTermCharEn = 0x3FFF0038u;

struct Session {
  bool manager = false;
  ViUInt32 timeout_ms = 2000;
  bool termchar_en = false;
  char termchar = '\n';
  std::string pending;  // bytes of the answer not yet read
  bool reading = false;
};

struct State {
  std::mutex mutex;
  std::map<ViSession, Session> sessions;
  ViSession next = 1;
  std::string fixed_answer;
  bool has_fixed_answer = false;
  bool silent = false;
  ViStatus open_error = 0;
  int misuse = 0;
  int queries = 0;
  std::string last_resource;
  std::string last_write;
  ViUInt32 last_timeout = 0;
  int last_termchar = -1;
  bool last_termchar_en = false;
  std::mt19937 random{12345};
};

State& state() {
  static State s;
  return s;
}

std::string generated_answer(State& s) {
  std::uniform_real_distribution<double> w(34.0, 35.0);
  char line[128];
  std::snprintf(line, sizeof(line), "V  1N  00100.2E+0,A  1N  0.3452E+0,W  1N  %07.1fE+0", w(s.random));
  return line;
}

void copy_out(const std::string& text, char* out, int size) {
  if (out == nullptr || size <= 0) {
    return;
  }
  std::snprintf(out, static_cast<std::size_t>(size), "%s", text.c_str());
}

}  // namespace

SIM_EXPORT ViStatus viOpenDefaultRM(ViSession* rm) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (rm == nullptr) {
    ++s.misuse;
    return kInvObject;
  }
  const ViSession id = s.next++;
  s.sessions[id].manager = true;
  *rm = id;
  return kSuccess;
}

SIM_EXPORT ViStatus viOpen(ViSession rm, const char* resource, ViUInt32, ViUInt32, ViSession* vi) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  const auto it = s.sessions.find(rm);
  if (it == s.sessions.end() || !it->second.manager || vi == nullptr) {
    ++s.misuse;
    return kInvObject;
  }
  s.last_resource = resource != nullptr ? resource : "";
  if (s.open_error != 0) {
    return s.open_error;
  }
  int address = -1;
  char tail = 0;
  if (std::sscanf(s.last_resource.c_str(), "GPIB0::%d::INSTR%c", &address, &tail) != 1 || address < 1 ||
      address > 30) {
    return kRsrcNotFound;
  }
  const ViSession id = s.next++;
  s.sessions[id] = Session{};
  *vi = id;
  return kSuccess;
}

SIM_EXPORT ViStatus viClose(ViUInt32 vi) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  const auto it = s.sessions.find(vi);
  if (it == s.sessions.end()) {
    ++s.misuse;
    return kInvObject;
  }
  if (it->second.reading) {
    ++s.misuse;  // closed under a read in progress
  }
  s.sessions.erase(it);
  return kSuccess;
}

SIM_EXPORT ViStatus viSetAttribute(ViUInt32 vi, ViUInt32 attr, ViAttrState value) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  const auto it = s.sessions.find(vi);
  if (it == s.sessions.end()) {
    ++s.misuse;
    return kInvObject;
  }
  switch (attr) {
    case kAttrTimeout:
      it->second.timeout_ms = static_cast<ViUInt32>(value);
      s.last_timeout = it->second.timeout_ms;
      break;
    case kAttrTermChar:
      it->second.termchar = static_cast<char>(value);
      s.last_termchar = static_cast<int>(value);
      break;
    case kAttrTermCharEn:
      it->second.termchar_en = value != 0;
      s.last_termchar_en = it->second.termchar_en;
      break;
    default:
      break;
  }
  return kSuccess;
}

SIM_EXPORT ViStatus viWrite(ViSession vi, const unsigned char* buf, ViUInt32 count, ViUInt32* written) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  const auto it = s.sessions.find(vi);
  if (it == s.sessions.end() || it->second.manager) {
    ++s.misuse;
    return kInvObject;
  }
  if (s.open_error != 0) {
    return kNoListeners;
  }
  s.last_write.assign(reinterpret_cast<const char*>(buf), count);
  if (written != nullptr) {
    *written = count;
  }
  it->second.pending.clear();
  if (!s.silent && s.last_write == "OD\r\n") {
    it->second.pending = (s.has_fixed_answer ? s.fixed_answer : generated_answer(s)) + "\r\n";
    ++s.queries;
  }
  return kSuccess;
}

SIM_EXPORT ViStatus viRead(ViSession vi, unsigned char* buf, ViUInt32 count, ViUInt32* got) {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  auto it = s.sessions.find(vi);
  if (it == s.sessions.end() || it->second.manager) {
    ++s.misuse;
    return kInvObject;
  }
  if (got != nullptr) {
    *got = 0;
  }
  if (it->second.pending.empty()) {
    // Nobody talks: the bus times out.
    it->second.reading = true;
    const auto wait = std::chrono::milliseconds(it->second.timeout_ms);
    lock.unlock();
    std::this_thread::sleep_for(wait);
    lock.lock();
    it = s.sessions.find(vi);
    if (it == s.sessions.end()) {
      return kInvObject;
    }
    it->second.reading = false;
    return kTimeout;
  }
  Session& ses = it->second;
  std::size_t n = ses.pending.size();
  ViStatus status = kSuccess;
  if (ses.termchar_en) {
    const std::size_t term = ses.pending.find(ses.termchar);
    if (term != std::string::npos && term + 1 <= n) {
      n = term + 1;
      status = kTermChar;
    }
  }
  if (n > count) {
    n = count;
    status = kMaxCount;
  }
  std::memcpy(buf, ses.pending.data(), n);
  ses.pending.erase(0, n);
  if (got != nullptr) {
    *got = static_cast<ViUInt32>(n);
  }
  return status;
}

SIM_EXPORT ViStatus viStatusDesc(ViUInt32, ViStatus status, char* desc) {
  const char* text = "Unknown status";
  switch (status) {
    case kSuccess: text = "Operation completed successfully."; break;
    case kRsrcNotFound: text = "VI_ERROR_RSRC_NFOUND: resource not present"; break;
    case kTimeout: text = "VI_ERROR_TMO: timeout expired before operation completed"; break;
    case kInvObject: text = "VI_ERROR_INV_OBJECT: invalid session"; break;
    case kNoListeners: text = "VI_ERROR_NLISTENERS: no listeners"; break;
    default: break;
  }
  std::snprintf(desc, 256, "%s", text);
  return kSuccess;
}

// ---- steering, for tests ----

SIM_EXPORT void visa_sim_reset() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.has_fixed_answer = false;
  s.fixed_answer.clear();
  s.silent = false;
  s.open_error = 0;
  s.misuse = 0;
  s.queries = 0;
  s.last_resource.clear();
  s.last_write.clear();
  s.last_timeout = 0;
  s.last_termchar = -1;
  s.last_termchar_en = false;
}

// The answer to every "OD" from now on (without its CR LF); null goes back
// to the generated one.
SIM_EXPORT void visa_sim_set_answer(const char* answer) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.has_fixed_answer = answer != nullptr;
  s.fixed_answer = answer != nullptr ? answer : "";
}

// A silent meter: reads wait the time-out and fail.
SIM_EXPORT void visa_sim_set_silent(int silent) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.silent = silent != 0;
}

// A status every viOpen of an instrument fails with (0: opens normally).
SIM_EXPORT void visa_sim_set_open_error(ViStatus status) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.open_error = status;
}

SIM_EXPORT int visa_sim_open_sessions() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return static_cast<int>(s.sessions.size());
}

SIM_EXPORT int visa_sim_misuse() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.misuse;
}

SIM_EXPORT int visa_sim_queries() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.queries;
}

SIM_EXPORT void visa_sim_last_resource(char* out, int size) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  copy_out(s.last_resource, out, size);
}

SIM_EXPORT void visa_sim_last_write(char* out, int size) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  copy_out(s.last_write, out, size);
}

// The time-out, termination character (-1: never set) and whether it is
// enabled, as last set on an instrument session.
SIM_EXPORT void visa_sim_last_settings(ViUInt32* timeout_ms, int* termchar, int* termchar_en) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  *timeout_ms = s.last_timeout;
  *termchar = s.last_termchar;
  *termchar_en = s.last_termchar_en ? 1 : 0;
}
