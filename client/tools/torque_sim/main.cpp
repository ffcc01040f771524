// spc-torque-sim: plays a torque meter that sends one ASCII line per
// measurement, such as "  12.345 Kgf.cm\r\n", on a pseudo-terminal.
//
// See --help, and docs/instruments.md for using it with instruments.json.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// Opens a terminal port, either a new pseudo-terminal or an existing device, and writes
// measurement lines to it at a fixed interval, on Enter, on request or as a script says.
// parse_args fills the options and Sim takes them over: it opens the port, runs the script or the
// poll loop, lingers, then closes the port and removes its link. SIGINT and SIGTERM only set a
// flag that the loops test, so this cleanup still happens. The port is non-blocking, so a missing
// reader cannot stall the program.
const char kUsage[] =
    "사용법: spc-torque-sim [옵션]\n"
    "가상 직렬 포트에 토크미터 측정값 줄(\"  12.345 Kgf.cm\\r\\n\")을 보냅니다.\n"
    "\n"
    "포트\n"
    "  (기본)            가상 터미널을 새로 만들고 그 경로를 알립니다\n"
    "  --link PATH       만든 가상 터미널에 심볼릭 링크 PATH를 겁니다 (끝날 때 지움)\n"
    "  --device PATH     이미 있는 터미널 장치를 씁니다 (예: socat 쌍의 한쪽)\n"
    "보내는 때 (하나만)\n"
    "  --interval MS     MS 밀리초마다 한 줄 (기본 2000)\n"
    "  --enter           Enter를 누를 때마다 한 줄; 숫자를 치면 그 값을 보냄\n"
    "  --answer          요청(CR 또는 LF로 끝나는 바이트)을 받을 때마다 한 줄\n"
    "  --script FILE     파일의 줄대로: 숫자 = 그 값, 'raw TEXT' = TEXT 그대로\n"
    "                    (\\r \\n \\t \\xHH \\\\ 해석), 'wait MS' = 기다림, '#' = 주석\n"
    "값\n"
    "  --mean X          값의 중심 (기본 12.0)\n"
    "  --spread X        중심에서 최대 벗어남, 균등 분포 (기본 0.5)\n"
    "  --seed N          난수 씨앗 (기본 시각)\n"
    "  --unit TEXT       단위 (기본 Kgf.cm)\n"
    "  --count N         N줄을 보낸 뒤 끝냄 (기본 무한)\n"
    "  --linger MS       끝내기 전 포트를 열어 둘 시간 (기본 500)\n";

// A signal handler may safely write only this kind of variable, so the handler does nothing else.
volatile std::sig_atomic_t g_stop = 0;
extern "C" void on_signal(int) { g_stop = 1; }

struct Options {
  std::string link;
  std::string device;
  // Each mode option overwrites this, so the last one on the command line wins.
  enum Mode { kInterval, kEnter, kAnswer, kScript } mode = kInterval;
  int interval_ms = 2000;
  std::string script;
  double mean = 12.0;
  double spread = 0.5;
  // Differs from run to run; --seed makes the sequence of values repeatable.
  unsigned seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::string unit = "Kgf.cm";
  // Negative means no limit, while 0 ends the run before anything is sent.
  long count = -1;
  int linger_ms = 500;
};

[[noreturn]] void usage_error(const std::string& what) {
  std::cerr << "spc-torque-sim: " << what << "\n\n" << kUsage;
  std::exit(2);
}

Options parse_args(int argc, char** argv) {
  Options o;
  // Takes the caller's loop index by reference and moves it on to the value, so the loop does not
  // read that value as an option.
  auto need = [&](int& i) -> std::string {
    if (i + 1 >= argc) {
      usage_error(std::string(argv[i]) + " 에 값이 필요합니다");
    }
    return argv[++i];
  };
  auto number = [&](const std::string& text, const char* name) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // strtod must have consumed everything, so "12x" is refused. Empty text needs its own test
    // because there too the end pointer stands on the terminator.
    if (text.empty() || *end != '\0') {
      usage_error(std::string(name) + " 값이 숫자가 아닙니다: " + text);
    }
    return v;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      std::exit(0);
    } else if (a == "--link") {
      o.link = need(i);
    } else if (a == "--device") {
      o.device = need(i);
    } else if (a == "--interval") {
      o.mode = Options::kInterval;
      o.interval_ms = static_cast<int>(number(need(i), "--interval"));
    } else if (a == "--enter") {
      o.mode = Options::kEnter;
    } else if (a == "--answer") {
      o.mode = Options::kAnswer;
    } else if (a == "--script") {
      o.mode = Options::kScript;
      o.script = need(i);
    } else if (a == "--mean") {
      o.mean = number(need(i), "--mean");
    } else if (a == "--spread") {
      o.spread = number(need(i), "--spread");
    } else if (a == "--seed") {
      o.seed = static_cast<unsigned>(number(need(i), "--seed"));
    } else if (a == "--unit") {
      o.unit = need(i);
    } else if (a == "--count") {
      o.count = static_cast<long>(number(need(i), "--count"));
    } else if (a == "--linger") {
      o.linger_ms = static_cast<int>(number(need(i), "--linger"));
    } else {
      usage_error("모르는 옵션: " + a);
    }
  }
  if (!o.link.empty() && !o.device.empty()) {
    usage_error("--link 와 --device 는 함께 쓸 수 없습니다");
  }
  // With an interval of 0 the next due time would never move on and the loop would send without
  // pause.
  if (o.interval_ms <= 0) {
    usage_error("--interval 은 0보다 커야 합니다");
  }
  return o;
}

// "\r", "\n", "\t", "\xHH" and "\\" in a script's raw text.
std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash at the very end has nothing to escape and is copied as it is.
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    if (c == 'r') {
      out += '\r';
    } else if (c == 'n') {
      out += '\n';
    } else if (c == 't') {
      // Needs two more characters after the x: "\x41" gives the byte 0x41. The shorter "\x4" falls
      // to the last branch and comes out as "x4".
      out += '\t';
    } else if (c == 'x' && i + 2 < s.size()) {
      out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      // Covers the double backslash, and any unknown escape simply loses its backslash.
      out += c;
    }
  }
  return out;
}

// Pads the number to eight columns with three decimals: 12.345 becomes "  12.345 ", then the unit
// and CR LF follow. The buffer bounds the number only; the unit is appended as a string of any
// length.
std::string value_line(double v, const std::string& unit) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%8.3f ", v);
  return std::string(buf) + unit + "\r\n";
}

class Sim {
 public:
  // The generator and the distribution read o_, not the moved-from parameter, so o_ must stay
  // declared before them. With the defaults, values are drawn between 11.5 and 12.5.
  explicit Sim(Options o) : o_(std::move(o)), rng_(o_.seed), dist_(o_.mean - o_.spread, o_.mean + o_.spread) {}

  int run() {
    if (!open_port()) {
      return 1;
    }
    int rc = 0;
    switch (o_.mode) {
      case Options::kScript:
        rc = run_script();
        break;
      default:
        rc = run_loop();
        break;
    }
    // Leaves a reader time to fetch the last line before the port goes away. After a signal this
    // returns at once.
    wait_ms(o_.linger_ms);
    close_port();
    return rc;
  }

 private:
  bool open_port() {
    if (!o_.device.empty()) {
      // O_NOCTTY keeps the device from becoming the controlling terminal. O_NONBLOCK is what lets
      // drain_requests read until nothing is left.
      fd_ = ::open(o_.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      if (fd_ < 0) {
        std::cerr << "장치를 열 수 없습니다: " << o_.device << ": " << std::strerror(errno) << "\n";
        return false;
      }
      termios raw{};
      // Raw mode keeps the terminal from echoing or translating the CR LF. If the attributes
      // cannot be read, the device is used as it is.
      if (::tcgetattr(fd_, &raw) == 0) {
        cfmakeraw(&raw);
        ::tcsetattr(fd_, TCSANOW, &raw);
      }
      std::cout << "장치: " << o_.device << std::endl;
      return true;
    }
    termios raw{};
    cfmakeraw(&raw);
    char name[256] = {};
    // The terminal side stays open here too, so the port survives a driver
    // that disconnects and connects again.
    if (::openpty(&fd_, &terminal_, name, &raw, nullptr) != 0) {
      std::cerr << "가상 터미널을 만들 수 없습니다: " << std::strerror(errno) << "\n";
      return false;
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    std::string shown = name;
    // symlink fails when the path already exists, so a link left by a run that was killed is
    // removed first.
    if (!o_.link.empty()) {
      ::unlink(o_.link.c_str());
      if (::symlink(name, o_.link.c_str()) != 0) {
        std::cerr << "링크를 만들 수 없습니다: " << o_.link << ": " << std::strerror(errno) << "\n";
        return false;
      }
      shown = o_.link + " -> " + name;
    }
    // endl flushes, so a program that reads this output through a pipe learns the path at once.
    std::cout << "가상 포트: " << shown << std::endl;
    return true;
  }

  void close_port() {
    if (!o_.link.empty()) {
      ::unlink(o_.link.c_str());
    }
    if (terminal_ >= 0) {
      ::close(terminal_);
    }
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }

  void send_raw(const std::string& bytes, const std::string& shown) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n == static_cast<ssize_t>(bytes.size())) {
      std::cout << "보냄: " << shown << std::endl;
    } else {
      // Nobody reads and the terminal's queue is full: the line is lost, as
      // it would be on a cable with no one listening.
      std::cout << "보내지 못함 (받는 쪽 없음): " << shown << std::endl;
    }
    // Lost lines count too, so --count ends the run even when nobody is reading.
    ++sent_;
  }

  void send_value(std::optional<double> v) {
    // An explicit value draws nothing from the generator, so the random sequence continues
    // unchanged after it.
    const double value = v ? *v : dist_(rng_);
    const std::string line = value_line(value, o_.unit);
    // Drops the CR LF from the text shown on the console.
    send_raw(line, line.substr(0, line.size() - 2));
  }

  bool done() const { return g_stop || (o_.count >= 0 && sent_ >= o_.count); }

  // Drains what the driver sent; true when it held a complete request.
  bool drain_requests() {
    char buf[256];
    bool request = false;
    for (;;) {
      // Reads until the non-blocking port has no more. Several requests found in one drain yield a
      // single true, and so one answer.
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) {
        break;
      }
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == '\r' || buf[i] == '\n') {
          request = true;
        }
      }
    }
    return request;
  }

  // Waits, still draining whatever the driver sends.
  void wait_ms(int ms) {
    // A fixed deadline: when incoming data or a signal wakes poll early, only the remaining time
    // is waited for. Zero or a negative time returns at once.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!g_stop) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        return;
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) > 0) {
        if (p.revents & (POLLHUP | POLLERR)) {
          ::usleep(50000);  // the other side is closed; avoid spinning
        }
        drain_requests();
      }
    }
  }

  int run_loop() {
    if (o_.mode == Options::kEnter) {
      std::cout << "Enter를 누르면 한 줄을 보냅니다 (숫자를 치면 그 값). 끝내려면 Ctrl+D 또는 Ctrl+C" << std::endl;
    }
    auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(o_.interval_ms);
    std::string typed;
    while (!done()) {
      // Built anew each round, so revents starts at zero and the checks below see nothing after an
      // interrupted poll.
      std::vector<pollfd> fds{{fd_, POLLIN, 0}};
      if (o_.mode == Options::kEnter) {
        fds.push_back({STDIN_FILENO, POLLIN, 0});
      }
      // -1 waits without limit, which suits the modes driven by input. In interval mode an overdue
      // time is clamped to 0, since a negative value would wait forever.
      int timeout = -1;
      if (o_.mode == Options::kInterval) {
        timeout = static_cast<int>(std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now()).count()));
      }
      const int r = ::poll(fds.data(), fds.size(), timeout);
      // EINTR means a signal arrived; the loop goes round and done() sees the flag.
      if (r < 0 && errno != EINTR) {
        std::cerr << "poll: " << std::strerror(errno) << "\n";
        return 1;
      }
      if (fds[0].revents & (POLLHUP | POLLERR)) {
        ::usleep(50000);
      }
      // Drained in every mode so the driver's bytes do not pile up, but only answer mode replies.
      if (fds[0].revents & POLLIN) {
        if (drain_requests() && o_.mode == Options::kAnswer) {
          send_value(std::nullopt);
        }
      }
      if (fds.size() > 1 && (fds[1].revents & (POLLIN | POLLHUP))) {
        char c = 0;
        // One byte per round, without a buffer, so poll still reports whatever input remains
        // unread.
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n <= 0) {
          return 0;  // end of input
        }
        if (c != '\n') {
          typed += c;
        } else {
          char* end = nullptr;
          const double v = std::strtod(typed.c_str(), &end);
          // "12.5" sends 12.5, while an empty line or text such as "abc" sends a random value.
          send_value(!typed.empty() && *end == '\0' ? std::optional<double>(v) : std::nullopt);
          typed.clear();
        }
      }
      if (o_.mode == Options::kInterval && std::chrono::steady_clock::now() >= next) {
        send_value(std::nullopt);
        // Counted from the due time, not from now, so delays do not add up: a line due at 2000 ms
        // but sent at 2007 is followed by one due at 4000.
        next += std::chrono::milliseconds(o_.interval_ms);
      }
    }
    return 0;
  }

  int run_script() {
    std::ifstream in(o_.script);
    if (!in) {
      std::cerr << "스크립트를 열 수 없습니다: " << o_.script << "\n";
      return 1;
    }
    std::string line;
    int number = 0;
    while (!done() && std::getline(in, line)) {
      // Blank and comment lines are counted as well, so the error message gives the line's real
      // place in the file.
      ++number;
      // With CR in the set, an empty line of a file with CR LF endings is still skipped.
      const size_t first = line.find_first_not_of(" \t\r");
      if (first == std::string::npos || line[first] == '#') {
        continue;
      }
      const std::string body = line.substr(first);
      if (body.rfind("wait ", 0) == 0) {
        // Text that is not a number counts as 0, so there is no wait.
        wait_ms(std::atoi(body.c_str() + 5));
      } else if (body.rfind("raw ", 0) == 0) {
        const std::string text = body.substr(4);
        // Nothing is appended, so the script must write its own line end. The console shows the
        // text still escaped.
        send_raw(unescape(text), text);
      } else {
        char* end = nullptr;
        const double v = std::strtod(body.c_str(), &end);
        // Only a line that does not start with a number stops the script. Text after the number is
        // ignored: "12.5 abc" sends 12.5 with the configured unit.
        if (end == body.c_str()) {
          std::cerr << o_.script << ":" << number << ": 알 수 없는 줄: " << body << "\n";
          return 1;
        }
        send_value(v);
      }
    }
    return 0;
  }

  Options o_;
  std::mt19937 rng_;
  std::uniform_real_distribution<double> dist_;
  // fd_ is the side the simulator reads and writes; terminal_ is the other end of a
  // pseudo-terminal made here and stays -1 with --device.
  int fd_ = -1;
  int terminal_ = -1;
  long sent_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  Options options = parse_args(argc, argv);
  // Installed before the port is opened, so a signal that arrives once a link exists still leads
  // to its removal. With SIGPIPE ignored, a broken write returns an error instead of ending the
  // process.
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  return Sim(std::move(options)).run();
}
