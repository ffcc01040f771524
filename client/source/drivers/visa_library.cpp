/*
 * Loads a VISA library at run time and talks to one GPIB instrument through it. Library::load
 * tries file names in turn until one loads and has the functions listed in resolve_all(), so the
 * function pointers of a Library it returns are never null. An Instrument shares that Library,
 * opens the resource manager and then the device, and passes statuses through check(), which turns
 * a negative one into an Error with readable text. After construction, query() does one write and
 * as many reads as the answer needs.
 */
#include "drivers/visa_library.h"

#include "base/spc_error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace visa {
namespace {

// An answer longer than this is not a meter's line.
constexpr qsizetype kMaxAnswer = 64 * 1024;

// Where a name is tried: beside the executable first, then as given.
QStringList candidates_for(const QString& name) {
  // "visa32" gives two candidates, the executable's folder plus "visa32" and then plain "visa32".
  // A relative path such as "lib/visa" is tried only as given, because it already names a folder.
  QStringList out;
  if (QFileInfo(name).isAbsolute()) {
    out << name;
    return out;
  }
  // applicationDirPath() needs an application object, so without one the folder of the executable
  // is left out.
  if (QCoreApplication::instance() != nullptr && !name.contains(QLatin1Char('/')) &&
      !name.contains(QLatin1Char('\\'))) {
    out << QDir(QCoreApplication::applicationDirPath()).filePath(name);
  }
  out << name;
  return out;
}

}  // namespace

QStringList default_library_names() {
#if defined(_WIN64)
  // _WIN32 is defined on 64-bit Windows too, so _WIN64 has to be tested first.
  return {QStringLiteral("visa64"), QStringLiteral("visa32")};
#elif defined(_WIN32)
  return {QStringLiteral("visa32")};
#elif defined(__APPLE__)
  return {QStringLiteral("/Library/Frameworks/VISA.framework/VISA"), QStringLiteral("visa")};
#else
  return {QStringLiteral("visa"), QStringLiteral("iovisa"), QStringLiteral("rsvisa")};
#endif
}

bool Library::resolve_all() {
  open_default_rm = reinterpret_cast<OpenDefaultRMFn>(lib_.resolve("viOpenDefaultRM"));
  open = reinterpret_cast<OpenFn>(lib_.resolve("viOpen"));
  close = reinterpret_cast<CloseFn>(lib_.resolve("viClose"));
  set_attribute = reinterpret_cast<SetAttributeFn>(lib_.resolve("viSetAttribute"));
  write = reinterpret_cast<WriteFn>(lib_.resolve("viWrite"));
  read = reinterpret_cast<ReadFn>(lib_.resolve("viRead"));
  status_desc = reinterpret_cast<StatusDescFn>(lib_.resolve("viStatusDesc"));
  // A null here means the file loaded but lacks that export. load() then drops the whole object,
  // so callers need not test single pointers.
  return open_default_rm && open && close && set_attribute && write && read && status_desc;
}

std::shared_ptr<Library> Library::load(const QString& configured) {
  // A configured name replaces the default names; they are not tried as a fallback.
  const QStringList names = configured.trimmed().isEmpty() ? default_library_names() : QStringList{configured.trimmed()};
  QStringList problems;
  for (const QString& name : names) {
    for (const QString& candidate : candidates_for(name)) {
      // A fresh object for each candidate, so pointers from a rejected library cannot mix with
      // those of the next. The constructor is private, which rules out make_shared.
      std::shared_ptr<Library> lib(new Library);
      lib->lib_.setFileName(candidate);
      // A name that does not load is expected and stays silent; a library that loads without the
      // functions is reported in the final text.
      if (!lib->lib_.load()) {
        continue;
      }
      if (!lib->resolve_all()) {
        problems << QStringLiteral("%1: VISA 함수가 없습니다").arg(lib->lib_.fileName());
        continue;
      }
      lib->file_name_ = lib->lib_.fileName();
      return lib;
    }
  }
  QString text = QStringLiteral(
                     "VISA 모듈이 설치되어 있지 않습니다 (찾은 이름: %1).\n"
                     "IVI VISA 라이브러리를 설치한 뒤 다시 시도하세요. 설치 위치가 다르면 "
                     "instruments.json의 gpib_config.visa_library에 라이브러리 경로를 적으세요.")
                     .arg(names.join(QStringLiteral(", ")));
  if (!problems.isEmpty()) {
    text += QLatin1Char('\n') + problems.join(QLatin1Char('\n'));
  }
  throw SpcError(text);
}

QString Library::status_text(ViObject vi, ViStatus status) const {
  // The VISA call is not told the buffer's size, so the buffer must be roomy.
  char desc[512] = {};
  QString text;
  if (status_desc != nullptr && status_desc(vi, status, desc) >= VI_SUCCESS) {
    desc[sizeof(desc) - 1] = '\0';
    text = QString::fromLocal8Bit(desc).trimmed();
  }
  // The cast to unsigned keeps the eight hex digits of a negative status: VI_ERROR_TMO reads
  // 0XBFFF0015, the x also being raised by toUpper().
  const QString code = QStringLiteral("0x%1").arg(static_cast<quint32>(status), 8, 16, QLatin1Char('0')).toUpper();
  return text.isEmpty() ? QStringLiteral("VISA 오류 %1").arg(code) : QStringLiteral("%1 (%2)").arg(text, code);
}

Instrument::Instrument(std::shared_ptr<Library> lib, const QString& resource, ViUInt32 timeout_ms)
    : lib_(std::move(lib)) {
  // A constructor that throws gets no destructor call, so the sessions opened so far are closed in
  // the catch. Handles are stored only after their check, so release() sees valid ones or zero.
  try {
    ViSession rm = 0;
    check(lib_->open_default_rm(&rm), 0);
    rm_ = rm;
    const QByteArray name = resource.toLatin1();
    ViSession vi = 0;
    check(lib_->open(rm_, name.constData(), VI_NO_LOCK, 0, &vi), rm_);
    vi_ = vi;
    check(lib_->set_attribute(vi_, VI_ATTR_TMO_VALUE, timeout_ms), vi_);
    check(lib_->set_attribute(vi_, VI_ATTR_TERMCHAR, '\n'), vi_);
    check(lib_->set_attribute(vi_, VI_ATTR_TERMCHAR_EN, VI_TRUE), vi_);
  } catch (...) {
    release();  // closes whatever was opened
    throw;
  }
}

Instrument::~Instrument() { release(); }

void Instrument::release() {
  // The instrument goes before the manager it was opened from. Zeroing the handles makes a second
  // call do nothing.
  if (vi_ != 0) {
    lib_->close(vi_);
    vi_ = 0;
  }
  if (rm_ != 0) {
    lib_->close(rm_);
    rm_ = 0;
  }
}

void Instrument::check(ViStatus status, ViObject vi) const {
  // Positive statuses are successes with extra information, such as VI_SUCCESS_MAX_CNT, and must
  // pass.
  if (status < VI_SUCCESS) {
    throw Error(status, lib_->status_text(vi != 0 ? vi : rm_, status));
  }
}

QByteArray Instrument::query(const QByteArray& command) {
  const QByteArray out = command + "\r\n";
  ViUInt32 written = 0;
  check(lib_->write(vi_, reinterpret_cast<const unsigned char*>(out.constData()), static_cast<ViUInt32>(out.size()),
                    &written),
        vi_);
  QByteArray answer;
  unsigned char chunk[4096];
  // An answer of 5000 bytes takes two reads, 4096 bytes with VI_SUCCESS_MAX_CNT and then 904. The
  // size limit ends the loop after sixteen full chunks, so an endless stream cannot grow the
  // buffer forever.
  for (;;) {
    ViUInt32 got = 0;
    const ViStatus status = lib_->read(vi_, chunk, sizeof(chunk), &got);
    check(status, vi_);
    answer.append(reinterpret_cast<const char*>(chunk), static_cast<qsizetype>(got));
    // A full buffer means more is waiting; a line feed or the end of the
    // message ends the answer.
    if (status != VI_SUCCESS_MAX_CNT || answer.size() >= kMaxAnswer) {
      break;
    }
  }
  if (answer.endsWith("\r\n")) {
    answer.chop(2);
  }
  return answer;
}

}  // namespace visa
