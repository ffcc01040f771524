/*
 * Lists fan speeds and drives fan outputs through the small text files of an hwmon folder. Every
 * listing walks the folder again, so chips that come or go show up in the next one. The list of
 * controls is also kept inside the source, and the index taken by control_value() and
 * set_control() points into it, so controls() has to run first. The first drive of a control
 * stores its earlier mode under its file path, and handing back relies on that record.
 */
#include "drivers/fan_hwmon_source.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// The number after `prefix` in a name such as "hwmon3" or "fan2_input";
// -1 when the name has another form.
long number_in(const std::string& name, const std::string& prefix, const std::string& suffix) {
  // The size test leaves at least one character between prefix and suffix and keeps the
  // subtraction below from wrapping: "fan_input" has nothing between "fan" and "_input" and gives
  // -1.
  if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return -1;
  }
  const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  // Digits only: with prefix "pwm" and no suffix, "pwm1_enable" leaves "1_enable" and is refused,
  // so a control's companion files are not taken for controls. It also keeps out a minus sign,
  // which from_chars would accept.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return -1;
  }
  long n = -1;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  return (error == std::errc() && end == digits.data() + digits.size()) ? n : -1;  // too large: no sensor
}

// The entries of a folder. Walking errors end the walk quietly (`ec` tells
// them) instead of raising: the kernel's folders may change under it.
std::vector<fs::directory_entry> entries(const fs::path& dir, std::error_code& ec) {
  std::vector<fs::directory_entry> out;
  fs::directory_iterator it(dir, ec);
  // Entries gathered before an error are still returned; the caller decides whether `ec` matters.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    out.push_back(*it);
  }
  return out;
}

// Runs a source operation, passing every failure on as FanSourceError, the
// one error the driver expects of a source.
template <typename F>
auto guarded(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const FanSourceError&) {
    // This handler must stand before the one for std::exception, which would also catch a
    // FanSourceError and wrap it anew.
    throw;
  } catch (const std::exception& e) {
    throw FanSourceError(e.what());
  }
}

// Gives the first line without trailing blanks. An empty file yields empty text, while one that
// cannot be opened or read yields nothing.
std::optional<std::string> read_text(const fs::path& p) {
  std::ifstream in(p);
  if (!in) {
    return std::nullopt;
  }
  std::string text;
  std::getline(in, text);
  if (in.bad()) {
    return std::nullopt;
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
    text.pop_back();
  }
  return text;
}

std::optional<double> read_number(const fs::path& p) {
  const std::optional<std::string> text = read_text(p);
  if (!text || text->empty()) {
    return std::nullopt;
  }
  std::istringstream in(*text);
  double v = 0;
  // Only the leading number counts, so text after it is ignored; infinities and NaN are treated as
  // no reading.
  if (!(in >> v) || !std::isfinite(v)) {
    return std::nullopt;
  }
  return v;
}

void write_text(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::out | std::ios::trunc);
  if (!out) {
    throw FanSourceError("cannot open " + p.string() + " for writing");
  }
  out << text << '\n';
  // Pushes the text to the file now, so that a refused write shows in the stream state; an error
  // met only in the destructor would go unnoticed.
  out.flush();
  if (!out) {
    throw FanSourceError("cannot write " + p.string());
  }
}

bool writable(const fs::path& p) {
#if defined(__unix__) || defined(__APPLE__)
  return ::access(p.c_str(), W_OK) == 0;
#else
  std::error_code ec;
  // Only existence is tested here; a refused write surfaces later, in write_text().
  return fs::exists(p, ec);
#endif
}

struct Chip {
  fs::path dir;
  std::string name;
};

struct Control {
  fs::path pwm;
  fs::path enable;
};

class HwmonSource : public FanSensorSource {
 public:
  explicit HwmonSource(fs::path root) : root_(std::move(root)) {}

  std::vector<Chip> chips() const {
    std::error_code ec;
    const std::vector<fs::directory_entry> found = entries(root_, ec);
    if (ec) {
      throw FanSourceError(root_.string() + ": " + ec.message());
    }
    // Sorted by number, not by text, so hwmon2 comes before hwmon10.
    std::map<long, Chip> by_number;
    for (const fs::directory_entry& e : found) {
      const long n = number_in(e.path().filename().string(), "hwmon", "");
      if (n < 0) {
        continue;
      }
      Chip chip{e.path(), read_text(e.path() / "name").value_or(e.path().filename().string())};
      by_number.emplace(n, std::move(chip));
    }
    std::vector<Chip> out;
    for (auto& [n, chip] : by_number) {
      out.push_back(std::move(chip));
    }
    return out;
  }

  // The numbers K of the files {prefix}K{suffix} in a chip's folder, ascending.
  static std::vector<long> numbers(const fs::path& dir, const std::string& prefix, const std::string& suffix) {
    std::vector<long> out;
    std::error_code ec;  // a chip folder that cannot be walked has no (further) sensors
    for (const fs::directory_entry& e : entries(dir, ec)) {
      const long n = number_in(e.path().filename().string(), prefix, suffix);
      if (n >= 0) {
        out.push_back(n);
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::vector<FanSensor> fans() override { return guarded([this] { return read_fans(); }); }
  std::vector<FanSensor> controls() override { return guarded([this] { return find_controls(); }); }
  std::optional<double> control_value(std::size_t index) override {
    return guarded([&] { return percent_of(control(index)); });
  }
  void set_control(std::size_t index, std::optional<double> percent) override {
    guarded([&] { drive(index, percent); });
  }

 private:
  std::vector<FanSensor> read_fans() {
    std::vector<FanSensor> out;
    for (const Chip& chip : chips()) {
      for (const long k : numbers(chip.dir, "fan", "_input")) {
        const std::string base = "fan" + std::to_string(k);
        FanSensor s;
        s.name = read_text(chip.dir / (base + "_label")).value_or(base);
        // A fan whose speed cannot be read stays in the list without a value.
        s.value = read_number(chip.dir / (base + "_input"));
        s.parent = chip.name;
        out.push_back(std::move(s));
      }
    }
    return out;
  }

  std::vector<FanSensor> find_controls() {
    std::vector<FanSensor> out;
    std::vector<Control> found;
    for (const Chip& chip : chips()) {
      for (const long k : numbers(chip.dir, "pwm", "")) {
        const std::string base = "pwm" + std::to_string(k);
        Control c{chip.dir / base, chip.dir / (base + "_enable")};
        if (!writable(c.pwm) || !writable(c.enable)) {
          continue;  // a control we cannot drive is none of ours
        }
        FanSensor s;
        s.name = read_text(chip.dir / (base + "_label"))
                     .value_or(read_text(chip.dir / ("fan" + std::to_string(k) + "_label")).value_or(base));
        s.value = percent_of(c);
        s.parent = chip.name;
        out.push_back(std::move(s));
        found.push_back(std::move(c));
      }
    }
    // Replaced only once the walk has succeeded: if it throws, the old list stays and earlier
    // indexes keep their meaning. Both lists grow together, so position i is the same control in
    // each.
    controls_ = std::move(found);
    return out;
  }

  void drive(std::size_t index, std::optional<double> percent) {
    const Control& c = control(index);
    if (!percent) {
      // The record is not erased after handing back, so later drives reuse the mode seen before
      // the first one.
      const auto it = automatic_mode_.find(c.enable.string());
      if (it != automatic_mode_.end()) {
        write_text(c.enable, it->second);
        return;
      }
      const std::optional<double> mode = read_number(c.enable);
      if (!mode || *mode < 2) {
        write_text(c.enable, "2");  // not driven through this source, but not automatic either
      }
      return;
    }
    // The mode must be read before the "1" below is written, or manual mode would be recorded as
    // the one to restore. A mode of 5 is stored as "5"; 0, 1 or an unreadable file is stored as
    // "2".
    if (automatic_mode_.find(c.enable.string()) == automatic_mode_.end()) {
      const std::optional<double> mode = read_number(c.enable);
      automatic_mode_[c.enable.string()] = (mode && *mode >= 2) ? std::to_string(static_cast<long>(*mode)) : "2";
    }
    // For example, 50 % is 127.5 and is written as 128, which reads back as about 50.2 %; 130 % is
    // cut to 100 % and written as 255.
    const double clamped = std::clamp(*percent, 0.0, 100.0);
    write_text(c.enable, "1");
    write_text(c.pwm, std::to_string(std::lround(clamped * 255.0 / 100.0)));
  }

  // The reference points into the stored list and holds only until the next controls() call
  // replaces it.
  const Control& control(std::size_t index) const {
    if (index >= controls_.size()) {
      throw FanSourceError("no fan control " + std::to_string(index));
    }
    return controls_[index];
  }

  static std::optional<double> percent_of(const Control& c) {
    const std::optional<double> raw = read_number(c.pwm);
    if (!raw) {
      return std::nullopt;
    }
    return *raw * 100.0 / 255.0;
  }

  fs::path root_;
  std::vector<Control> controls_;
  // Keyed by path rather than index, so a record still fits after a new listing has shifted the
  // positions.
  std::map<std::string, std::string> automatic_mode_;  // pwmK_enable path -> mode to hand back to
};

}  // namespace

// A readable folder without chips opens normally and gives empty lists.
std::unique_ptr<FanSensorSource> open_hwmon_source(const std::string& root) {
  return guarded([&] {
    auto source = std::make_unique<HwmonSource>(fs::path(root));
    source->chips();  // fails now when the folder cannot be read
    return std::unique_ptr<FanSensorSource>(std::move(source));
  });
}
