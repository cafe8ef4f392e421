#pragma once
// The few libcurl functions the client uses, resolved from libcurl.so.4 at run time. Only
// curl's types and constants come from its headers; the program never links libcurl.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "base/error.h"

namespace kavri::http::detail {

struct CurlApi {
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

// Option numbers never change between libcurl releases. The client runs with libcurl 7.61
// and later and builds against the headers of any of them, so the options and values of
// newer releases are spelled by number here; so are the protocol bitmask options, which
// newer headers mark deprecated.
inline constexpr CURLoption kOptProtocolsStr =
    static_cast<CURLoption>(CURLOPTTYPE_STRINGPOINT + 318);
inline constexpr CURLoption kOptRedirProtocolsStr =
    static_cast<CURLoption>(CURLOPTTYPE_STRINGPOINT + 319);
inline constexpr CURLoption kOptProtocols = static_cast<CURLoption>(CURLOPTTYPE_LONG + 181);
inline constexpr CURLoption kOptRedirProtocols = static_cast<CURLoption>(CURLOPTTYPE_LONG + 182);
inline constexpr size_t kWriteFuncError = 0xFFFFFFFF;  // CURL_WRITEFUNC_ERROR of 7.87

// Loads `library` and resolves the functions, once per process for each name; the first
// outcome, success or error, is kept.
Result<const CurlApi*> loadCurl(const char* library = kCurlLibrary);

}  // namespace kavri::http::detail
