#pragma once

#include <QString>

#include <curl/curl.h>

// libcurl, loaded when the relay is first used rather than when the program
// starts: a run on the direct database route never loads it, nor the two
// dozen libraries it pulls in (TLS, HTTP/2, SSH, LDAP, Kerberos, ...).
// Only the relay client uses it.
namespace curl_library {

// The functions of libcurl that the relay client calls.
struct Api {
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  void (*easy_reset)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

// Loads and initialises libcurl on the first call (any thread; later calls
// wait for the first) and keeps it loaded. nullptr when it cannot be
// loaded; then *error, if given, says why.
const Api* api(QString* error = nullptr);

}  // namespace curl_library
