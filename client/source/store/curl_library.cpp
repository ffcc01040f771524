/*
 * Finds libcurl at run time and fills a table of function pointers from it. The work is done once
 * per process, and its outcome, a complete table or an error text, is kept in a static that every
 * later call reads.
 */
#include "store/curl_library.h"

#include <QLibrary>

#include <mutex>

namespace curl_library {
namespace {

struct Loaded {
  Api api{};
  bool ok = false;
  QString error;
};

// F is deduced from the pointer passed in, so the declared type of that pointer must match the
// library's function; the cast checks nothing.
template <typename F>
bool resolve(QLibrary& lib, const char* name, F& out) {
  out = reinterpret_cast<F>(lib.resolve(name));
  return out != nullptr;
}

Loaded load() {
  Loaded l;
  // The library stays loaded until the process ends.
  auto* lib = new QLibrary();
#if defined(Q_OS_WIN)
  const QStringList names{QStringLiteral("libcurl"), QStringLiteral("libcurl-x64"), QStringLiteral("libcurl-4")};
  for (const QString& n : names) {
    lib->setFileName(n);
    if (lib->load()) {
      break;
    }
  }
#else
  // Version 4 is tried first because the unversioned name is often installed only with the
  // development package.
  lib->setFileNameAndVersion(QStringLiteral("curl"), 4);
  if (!lib->load()) {
    lib->setFileNameAndVersion(QStringLiteral("curl"), QString());
    lib->load();
  }
#endif
  if (!lib->isLoaded()) {
    l.error = lib->errorString();
    return l;
  }
  CURLcode (*global_init)(long) = nullptr;
  Api& a = l.api;
  // The chain stops at the first missing function, and ok stays false, so a partly filled table is
  // never handed out.
  const bool all = resolve(*lib, "curl_global_init", global_init) &&
                   resolve(*lib, "curl_easy_init", a.easy_init) &&
                   resolve(*lib, "curl_easy_cleanup", a.easy_cleanup) &&
                   resolve(*lib, "curl_easy_reset", a.easy_reset) &&
                   resolve(*lib, "curl_easy_setopt", a.easy_setopt) &&
                   resolve(*lib, "curl_easy_perform", a.easy_perform) &&
                   resolve(*lib, "curl_easy_getinfo", a.easy_getinfo) &&
                   resolve(*lib, "curl_easy_strerror", a.easy_strerror) &&
                   resolve(*lib, "curl_slist_append", a.slist_append) &&
                   resolve(*lib, "curl_slist_free_all", a.slist_free_all);
  if (!all) {
    l.error = lib->errorString();
    return l;
  }
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    l.error = QStringLiteral("curl_global_init");
    return l;
  }
  l.ok = true;
  return l;
}

}  // namespace

const Api* api(QString* error) {
  static std::once_flag once;
  static Loaded loaded;
  // A failed load is kept as well: later calls report the same error without trying again.
  std::call_once(once, [] { loaded = load(); });
  if (!loaded.ok) {
    if (error != nullptr) {
      *error = loaded.error;
    }
    return nullptr;
  }
  return &loaded.api;
}

}  // namespace curl_library
