#pragma once

#include <QByteArray>
#include <QLibrary>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

// Our own small layer over a VISA library (the IVI VISA C interface), loaded
// at run time. Only the handful of functions the GPIB driver needs are
// declared here, from their published signatures.
namespace visa {

using ViStatus = std::int32_t;
using ViUInt32 = std::uint32_t;
using ViSession = ViUInt32;
using ViObject = ViUInt32;
using ViAttr = ViUInt32;
using ViAccessMode = ViUInt32;
// Attribute values are 64 bits wide on 64-bit systems.
#if UINTPTR_MAX > 0xFFFFFFFFu
using ViAttrState = std::uint64_t;
#else
using ViAttrState = std::uint32_t;
#endif

constexpr ViStatus VI_SUCCESS = 0;
constexpr ViStatus VI_SUCCESS_TERM_CHAR = 0x3FFF0005;
constexpr ViStatus VI_SUCCESS_MAX_CNT = 0x3FFF0006;
constexpr ViStatus VI_ERROR_TMO = static_cast<ViStatus>(0xBFFF0015u);

constexpr ViAttr VI_ATTR_TERMCHAR = 0x3FFF0018u;
constexpr ViAttr VI_ATTR_TMO_VALUE = 0x3FFF001Au;
constexpr ViAttr VI_ATTR_TERMCHAR_EN = 0x3FFF0038u;

constexpr ViAccessMode VI_NO_LOCK = 0;
constexpr ViAttrState VI_TRUE = 1;

// The calling convention of the VISA functions (only differs on 32-bit Windows).
#if defined(_WIN32) && !defined(_WIN64)
#define SPC_VISA_CALL __stdcall
#else
#define SPC_VISA_CALL
#endif

extern "C" {
using OpenDefaultRMFn = ViStatus(SPC_VISA_CALL*)(ViSession* rm);
using OpenFn = ViStatus(SPC_VISA_CALL*)(ViSession rm, const char* resource, ViAccessMode mode, ViUInt32 open_timeout,
                                        ViSession* vi);
using CloseFn = ViStatus(SPC_VISA_CALL*)(ViObject vi);
using SetAttributeFn = ViStatus(SPC_VISA_CALL*)(ViObject vi, ViAttr attr, ViAttrState value);
using WriteFn = ViStatus(SPC_VISA_CALL*)(ViSession vi, const unsigned char* buf, ViUInt32 count, ViUInt32* written);
using ReadFn = ViStatus(SPC_VISA_CALL*)(ViSession vi, unsigned char* buf, ViUInt32 count, ViUInt32* got);
using StatusDescFn = ViStatus(SPC_VISA_CALL*)(ViObject vi, ViStatus status, char* desc);
}

// The names tried, in order, when none is configured.
QStringList default_library_names();

// A loaded VISA library. Keep it in a shared_ptr as long as any session of
// it is open.
class Library {
 public:
  // Loads the configured library, or the first of the default names that
  // loads and has every function used here. A relative name is looked for
  // beside the executable first, then where the system looks for libraries.
  // Throws SpcError telling how to install VISA when nothing loads.
  static std::shared_ptr<Library> load(const QString& configured);

  QString file_name() const { return file_name_; }

  OpenDefaultRMFn open_default_rm = nullptr;
  OpenFn open = nullptr;
  CloseFn close = nullptr;
  SetAttributeFn set_attribute = nullptr;
  WriteFn write = nullptr;
  ReadFn read = nullptr;
  StatusDescFn status_desc = nullptr;

  // The library's description of a status, with the code.
  QString status_text(ViObject vi, ViStatus status) const;

 private:
  Library() = default;
  bool resolve_all();

  QLibrary lib_;
  QString file_name_;
};

// A status below zero from a VISA call; carries the library's text.
class Error : public std::exception {
 public:
  Error(ViStatus status, QString text) : status_(status), text_(std::move(text)), utf8_(text_.toUtf8()) {}
  ViStatus status() const { return status_; }
  const QString& text() const { return text_; }
  const char* what() const noexcept override { return utf8_.constData(); }

 private:
  ViStatus status_;
  QString text_;
  QByteArray utf8_;
};

// An open resource manager with one open instrument. Destroying it closes
// the instrument, then the manager; errors while closing are ignored. Only
// one thread uses it at a time.
class Instrument {
 public:
  // Opens the default resource manager and the named resource, and sets
  // the time-out and the line-feed read termination. Throws visa::Error.
  Instrument(std::shared_ptr<Library> lib, const QString& resource, ViUInt32 timeout_ms);
  ~Instrument();
  Instrument(const Instrument&) = delete;
  Instrument& operator=(const Instrument&) = delete;

  // Writes `command` followed by CR LF, then reads the answer up to its
  // CR LF, which is removed. Throws visa::Error (a silent meter gives
  // VI_ERROR_TMO after the time-out).
  QByteArray query(const QByteArray& command);

 private:
  void check(ViStatus status, ViObject vi) const;
  void release();

  std::shared_ptr<Library> lib_;
  ViSession rm_ = 0;
  ViSession vi_ = 0;
};

}  // namespace visa
