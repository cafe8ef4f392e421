#pragma once
// The few libcurl functions the client uses, resolved from libcurl.so.4 at run time. Only
// curl's types and constants come from its headers; the program never links libcurl.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "base/error.h"

namespace kavri::http::detail {

struct curlApi {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  void (*easy_reset)(CURL*);
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  CURLcode (*easy_perform)(CURL*);
  const char* (*easy_strerror)(CURLcode);
};

inline constexpr const char* kCurlLibrary = "libcurl.so.4";

// Loads `library` and resolves the functions, once per process for each name; the first
// outcome, success or error, is kept.
Result<const curlApi*> loadCurl(const char* library = kCurlLibrary);

}  // namespace kavri::http::detail
