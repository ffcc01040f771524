/*
 * Measures a fan speed by driving the fan controls to 100 %, letting the speed settle, reading it
 * and handing the controls back. connect() opens a sensor source and publishes it in a shared
 * Link; a reading copies that pointer, so the source outlives a disconnect() that comes meanwhile.
 * The Link's source_mutex puts calls into the source in sequence, and its mutex guards the closed
 * flag that cuts the settling wait short. handed_back tells an interrupted reading whether
 * disconnect() has already returned the controls.
 */
#include "drivers/cpu_fan_rpm_driver.h"

#include "base/log.h"
#include "base/spc_error.h"
#include "drivers/config_value.h"
#include "drivers/decimal_round.h"

#include <QJsonValue>

#include <chrono>
#include <cmath>
#include <condition_variable>

namespace {

const QString kFanConfig = QStringLiteral("fan_config");

// The settings may stand in a fan_config block or directly in the entry. A fan_config that is
// present but not an object becomes an empty block, so the defaults apply.
QJsonObject fan_block(const QJsonObject& entry) {
  const QJsonValue block = entry.value(kFanConfig);
  return block.isUndefined() ? entry : block.toObject();
}

// Unlike the number readers this does not throw. A text is true unless it is empty or one of the
// listed words in any letter case; null, arrays and objects are false.
bool flag_from(const QJsonValue& v, bool fallback) {
  switch (v.type()) {
    case QJsonValue::Undefined:
      return fallback;
    case QJsonValue::Bool:
      return v.toBool();
    case QJsonValue::Double:
      return v.toDouble() != 0.0;
    case QJsonValue::String: {
      const QString t = v.toString().trimmed().toLower();
      return !(t.isEmpty() || t == QLatin1String("false") || t == QLatin1String("0") || t == QLatin1String("no") ||
               t == QLatin1String("n"));
    }
    default:
      return false;
  }
}

// Matches when at least one word occurs in the name. Only the name is lowered, so the words must
// be given in lower case; a sensor without a name matches none.
bool name_has(const FanSensor& s, std::initializer_list<const char*> words) {
  const QString name = QString::fromStdString(s.name.value_or(std::string())).toLower();
  for (const char* w : words) {
    if (name.contains(QLatin1String(w))) {
      return true;
    }
  }
  return false;
}

}  // namespace

// `source_mutex` is held for every call into the source (one at a time);
// `mutex` guards `closed` and the settling wait and is never held across a
// call into the source, so a stalled source never blocks disconnect().
struct CpuFanRpmDriver::Link {
  std::unique_ptr<FanSensorSource> source;
  // A position in this list is also the index passed to the source's control_value() and
  // set_control(), so the list must not be reordered or filtered.
  std::vector<FanSensor> controls;  // found at connection
  // The source really opened ("hwmon", "lhm" or "wmi"), which under "auto" differs from the
  // configured method.
  QString method;
  // Timed so that disconnect() can give up after kDisconnectWait.
  std::timed_mutex source_mutex;
  bool handed_back = false;  // by disconnect(); guarded by source_mutex
  std::mutex mutex;
  std::condition_variable wake;
  bool closed = false;

  bool is_closed() {
    std::lock_guard<std::mutex> lock(mutex);
    return closed;
  }
};

namespace {

// How long disconnect() waits for a source call in progress before it
// leaves the hand-back to the reading that makes the call.
constexpr auto kDisconnectWait = std::chrono::milliseconds(100);

}  // namespace

// Only reads settings and opens nothing. An unknown method is therefore reported by connect(), not
// here.
CpuFanRpmDriver::CpuFanRpmDriver(const InstrumentEntry& entry, std::shared_ptr<FanPlatform> platform)
    : BaseDriver(entry), platform_(std::move(platform)) {
  const QJsonObject block = fan_block(entry.json);
  fan_index_ = config_value::to_int(block, QStringLiteral("fan_index"), 0, kFanConfig);
  method_ = config_value::to_text(block, QStringLiteral("method"), QStringLiteral("auto")).toLower();
  stabilize_sec_ = config_value::to_double(block, QStringLiteral("stabilize_sec"), 3.0, kFanConfig);
  restore_auto_ = flag_from(block.value(QStringLiteral("restore_auto")), true);
  hwmon_root_ = config_value::to_text(block, QStringLiteral("hwmon_root"), DEFAULT_HWMON_ROOT);
}

// Inside a destructor the call reaches this class's own disconnect(), which returns at once when
// no link is left.
CpuFanRpmDriver::~CpuFanRpmDriver() { disconnect(); }

// The copy taken under the lock keeps the Link and its source alive even if disconnect() empties
// link_ right afterwards.
std::shared_ptr<CpuFanRpmDriver::Link> CpuFanRpmDriver::link() const {
  std::lock_guard<std::mutex> lock(link_mutex_);
  return link_;
}

bool CpuFanRpmDriver::connect() {
  // Connecting again starts from nothing, so if opening throws below, the driver stays unconnected
  // and does not keep the old link.
  disconnect();
  const bool wmi_method = method_ == QLatin1String("lhm") || method_ == QLatin1String("wmi");
  const bool auto_method = method_ == QLatin1String("auto");
  if (method_ == QLatin1String("hwmon") && platform_->has_hwmon()) {
    connect_hwmon();
  } else if (auto_method && !platform_->has_wmi() && platform_->has_hwmon()) {
    // "auto" prefers WMI and takes hwmon only where WMI is absent. With neither, it reaches the
    // WMI branch and its error.
    connect_hwmon();
  } else if (wmi_method || auto_method) {
    if (!platform_->has_wmi()) {
      throw SpcError(QStringLiteral(
          "WMI 모듈이 설치되어 있지 않습니다.\nWMI는 Windows에서만 쓸 수 있습니다. 이 시스템에서는 "
          "instruments.json의 fan_config.method를 \"auto\" 또는 \"hwmon\"으로 바꾼 뒤 다시 시도하세요."));
    }
    connect_wmi();
  } else {
    throw SpcError(QStringLiteral("알 수 없는 method: %1").arg(method_));
  }
  // Set only after the link is published, since the connect functions leave by exception on
  // failure.
  connected_ = true;
  return true;
}

void CpuFanRpmDriver::connect_hwmon() {
  auto link = std::make_shared<Link>();
  link->method = QStringLiteral("hwmon");
  std::vector<FanSensor> fans;
  try {
    link->source = platform_->open_hwmon(hwmon_root_.toStdString());
    fans = link->source->fans();
  } catch (const FanSourceError& e) {
    throw SpcError(QStringLiteral("hwmon 연결 실패: %1").arg(QString::fromStdString(e.what())));
  }
  if (fans.empty()) {
    throw SpcError(QStringLiteral("hwmon 팬 센서를 찾을 수 없습니다: %1\n"
                                  "메인보드 센서 드라이버가 로드되었는지 확인하세요.")
                       .arg(hwmon_root_));
  }
  // Controls are optional: if they cannot be read, the list stays empty and readings give the
  // speed without driving the fan.
  try {
    link->controls = link->source->controls();
  } catch (const FanSourceError& e) {
    qCDebug(lc_driver) << "fan controls not readable:" << e.what();
    link->controls.clear();
  }
  std::lock_guard<std::mutex> lock(link_mutex_);
  link_ = std::move(link);
}

// Tries the hardware monitor first unless the method is "wmi". With "lhm" an error or an empty fan
// list throws; with "auto" both fall through to Win32_Fan.
void CpuFanRpmDriver::connect_wmi() {
  if (method_ != QLatin1String("wmi")) {  // "lhm" or "auto"
    auto link = std::make_shared<Link>();
    link->method = QStringLiteral("lhm");
    bool found = false;
    try {
      link->source = platform_->open_hardware_monitor();
      found = !link->source->fans().empty();
    } catch (const FanSourceError&) {
      if (method_ == QLatin1String("lhm")) {
        throw SpcError(QStringLiteral(
            "LibreHardwareMonitor WMI 연결 실패.\nLHM을 관리자 권한으로 실행 후 WMI Provider를 활성화하세요."));
      }
    }
    if (found) {
      try {
        link->controls = link->source->controls();
      } catch (const FanSourceError& e) {
        qCDebug(lc_driver) << "fan controls not readable:" << e.what();
        link->controls.clear();
      }
      std::lock_guard<std::mutex> lock(link_mutex_);
      link_ = std::move(link);
      return;
    }
    if (method_ == QLatin1String("lhm")) {
      throw SpcError(QStringLiteral("LibreHardwareMonitor에서 팬 센서를 찾을 수 없습니다.\n"
                                    "LHM 화면에 메인보드의 팬 속도가 표시되는지 확인하세요."));
    }
  }
  auto link = std::make_shared<Link>();
  link->method = QStringLiteral("wmi");
  bool found = false;
  try {
    // No controls are looked up for this source, so a reading on it neither drives nor waits.
    link->source = platform_->open_win32_fan();
    found = !link->source->fans().empty();
  } catch (const FanSourceError& e) {
    throw SpcError(QStringLiteral("WMI 연결 실패: %1").arg(QString::fromStdString(e.what())));
  }
  if (!found) {
    throw SpcError(QStringLiteral("Win32_Fan 센서를 찾을 수 없습니다."));
  }
  std::lock_guard<std::mutex> lock(link_mutex_);
  link_ = std::move(link);
}

// The link is taken out under link_mutex_, so a second or concurrent call finds null and returns.
// Each link is thus closed by one call only.
void CpuFanRpmDriver::disconnect() {
  std::shared_ptr<Link> link;
  {
    std::lock_guard<std::mutex> lock(link_mutex_);
    link.swap(link_);
  }
  connected_ = false;
  if (!link) {
    return;
  }
  {
    // The settling wait checks closed under this same mutex, so the change and its wake-up cannot
    // slip in between that check and the sleep.
    std::lock_guard<std::mutex> lock(link->mutex);
    link->closed = true;  // after this no reading of this link drives a control again
  }
  link->wake.notify_all();
  // Hand the controls back now, unless a reading is inside a source call
  // (a stalled provider): that reading hands them back itself when the call
  // returns. A reading still holding the link releases the source when it ends.
  std::unique_lock<std::timed_mutex> source(link->source_mutex, kDisconnectWait);
  if (source.owns_lock()) {
    // Controls are left alone when this driver never tried to drive one, or when restore_auto is
    // off.
    if (restore_auto_ && drive_attempted_) {
      drive(*link, std::nullopt);
    }
    link->handed_back = true;
  }
}

bool CpuFanRpmDriver::is_connected() const { return connected_; }

QString CpuFanRpmDriver::active_method() const {
  const std::shared_ptr<Link> l = link();
  return (connected_ && l) ? l->method : QString();
}

void CpuFanRpmDriver::drive(Link& link, std::optional<double> percent) {
  if (link.controls.empty()) {
    return;
  }
  // Controls with "cpu" or "fan" in their name are driven; if none has either, all are. "CPU Fan"
  // and "Pump" give only the first, while "PWM1" and "PWM2" give both.
  std::vector<std::size_t> targets;
  for (std::size_t i = 0; i < link.controls.size(); ++i) {
    if (name_has(link.controls[i], {"cpu", "fan"})) {
      targets.push_back(i);
    }
  }
  if (targets.empty()) {
    for (std::size_t i = 0; i < link.controls.size(); ++i) {
      targets.push_back(i);
    }
  }
  for (const std::size_t i : targets) {
    try {
      if (percent) {
        // Set before the source calls that may throw, so an attempt that failed halfway still
        // counts for the hand-back in disconnect().
        drive_attempted_ = true;
        // Must be read before set_control(), after which the control could already show the driven
        // value. The first value obtained is kept for the driver's whole life.
        if (!recorded_control_value_) {
          recorded_control_value_ = link.source->control_value(i);
        }
      }
      link.source->set_control(i, percent);
    } catch (const FanSourceError& e) {
      // this control refused; the next one may not
      qCDebug(lc_driver) << "fan control" << i << "refused:" << e.what();
    }
  }
}

// fan_index counts among the fans with "cpu" in their name, or among all when there is none;
// Win32_Fan lists are not narrowed. With "CPU Fan", "System Fan" and "CPU Pump" two fans remain:
// index 1 and index -1 both give "CPU Pump", while 2 and -3 give nothing.
std::optional<double> CpuFanRpmDriver::read_speed(Link& link) const {
  std::vector<FanSensor> fans = link.source->fans();
  if (link.method != QLatin1String("wmi")) {
    std::vector<FanSensor> cpu;
    for (const FanSensor& f : fans) {
      if (name_has(f, {"cpu"})) {
        cpu.push_back(f);
      }
    }
    if (!cpu.empty()) {
      fans.swap(cpu);
    }
  }
  const long n = static_cast<long>(fans.size());
  long i = fan_index_;
  if (i < 0) {
    i += n;  // counted from the end
  }
  if (n == 0 || i < 0 || i >= n) {
    return std::nullopt;
  }
  const std::optional<double> v = fans[static_cast<std::size_t>(i)].value;
  if (!v || !std::isfinite(*v)) {
    return std::nullopt;
  }
  return round_decimal(*v, 1);
}

// Gives nothing when unconnected, when the source fails or when the driver is disconnected on the
// way. The source lock is held throughout except during the settling wait.
std::optional<double> CpuFanRpmDriver::read_value() {
  const std::shared_ptr<Link> l = link();
  if (!connected_ || !l) {
    return std::nullopt;
  }
  std::unique_lock<std::timed_mutex> source(l->source_mutex);
  // disconnect() may have finished while this reading waited for the lock. Driving now would leave
  // the controls at 100 % with nobody to hand them back.
  if (l->is_closed()) {
    return std::nullopt;
  }
  const bool has_control = !l->controls.empty();
  // Hands the controls back after this reading drove them. Also when the
  // driver was disconnected meanwhile: the disconnection may have found the
  // source busy with this reading.
  const auto hand_back = [&] {
    // With restore_auto off the controls stay at full drive after the reading.
    if (has_control && restore_auto_) {
      drive(*l, std::nullopt);
    }
  };
  try {
    if (has_control) {
      drive(*l, 100.0);
      if (stabilize_sec_ > 0.0) {
        // The cap of one day keeps the conversion to microseconds within range: 3.0 s becomes
        // 3000000, and a huge setting waits 86400 s.
        const double seconds = std::min(stabilize_sec_, 86400.0);
        const auto wait = std::chrono::microseconds(std::llround(seconds * 1e6));
        source.unlock();  // no source call while settling: a disconnection hands back at once
        {
          std::unique_lock<std::mutex> lock(l->mutex);
          // The predicate ignores spurious wake-ups and ends the wait at once when closed was set
          // before it began.
          l->wake.wait_for(lock, wait, [&l] { return l->closed; });
        }
        source.lock();
      }
      if (l->is_closed()) {
        // Still false when disconnect() gave up waiting or has not reached the source lock yet, so
        // this reading hands the controls back. In the second case disconnect() may do it once
        // more.
        if (!l->handed_back) {
          hand_back();
        }
        return std::nullopt;
      }
    }
    const std::optional<double> speed = read_speed(*l);
    // handed_back need not be asked here: the source lock has been held since closed was last
    // found false, so disconnect() cannot have handed anything back.
    hand_back();
    if (l->is_closed()) {
      return std::nullopt;  // disconnected during the reading
    }
    return speed;
  } catch (const FanSourceError&) {
    try {
      // drive() swallows refusals of single controls, so this path mainly serves a failing fans()
      // call, after which the controls would otherwise stay driven.
      hand_back();
    } catch (const FanSourceError&) {
    }
    return std::nullopt;
  }
}

QList<FanListing> CpuFanRpmDriver::list_available_fans() const {
  QList<FanListing> out;
  const std::shared_ptr<Link> l = link();
  if (!connected_ || !l) {
    return out;
  }
  std::vector<FanSensor> fans;
  {
    // The lock is free while a reading settles, so a listing taken then may show the speed of a
    // driven fan.
    std::lock_guard<std::timed_mutex> source(l->source_mutex);
    if (l->is_closed()) {
      return out;
    }
    try {
      fans = l->source->fans();
    } catch (const FanSourceError& e) {
      qCDebug(lc_driver) << "fans not readable:" << e.what();
      return out;
    }
  }
  for (std::size_t i = 0; i < fans.size(); ++i) {
    FanListing f;
    f.index = static_cast<int>(i);
    // Only unnamed Win32_Fan sensors get a made-up name, such as Fan_0; others are listed with an
    // empty one.
    f.name = fans[i].name ? QString::fromStdString(*fans[i].name)
                          : (l->method == QLatin1String("wmi") ? QStringLiteral("Fan_%1").arg(i) : QString());
    f.value = fans[i].value;
    f.parent = QString::fromStdString(fans[i].parent.value_or(std::string()));
    out.append(f);
  }
  return out;
}

QList<FanListing> CpuFanRpmDriver::list_available_controls() const {
  QList<FanListing> out;
  const std::shared_ptr<Link> l = link();
  if (!connected_ || !l) {
    return out;
  }
  // Names and values are those stored at connection. The list does not change once the link is
  // published, so no source lock is needed.
  for (std::size_t i = 0; i < l->controls.size(); ++i) {
    const FanSensor& c = l->controls[i];
    out.append(FanListing{static_cast<int>(i), QString::fromStdString(c.name.value_or(std::string())), c.value,
                          QString::fromStdString(c.parent.value_or(std::string()))});
  }
  return out;
}
