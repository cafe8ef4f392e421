#pragma once
// HTTP GET for the update source, over libcurl. libcurl and its many libraries are loaded
// with dlopen("libcurl.so.4") on the first request only: kavri starts on every TAB press and
// must not pay for them there. A missing libcurl is an error of the request.
//
// Every request verifies TLS certificates against the system's store (never switched off),
// uses the proxy variables of the environment, follows up to 10 redirects (http and https
// only), gives up connecting (TCP and TLS handshake) after 30 s, enables TCP keep-alive so a
// dead peer is noticed, and has no overall deadline: a slow source that keeps sending is
// waited for, but one that sends nothing for kStallTimeout ends the transfer.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kavri::http {

// What a body sink wants after a chunk: more of the body, or nothing more (the transfer
// ends quietly and Get succeeds).
enum class Flow { More, Done };

// Receives the body of a 200 response piece by piece as it arrives. An error it returns ends
// the transfer and is what Get returns.
using BodySink = std::function<Result<Flow>(std::string_view chunk)>;

struct Response {
  int64_t status = 0;           // always 200 when Get succeeds
  std::string finalUrl;         // the URL after redirects
  bool httpsAllTheWay = false;  // the URL and every redirect hop used https
  int64_t bodyBytes = 0;        // bytes handed to the sink
};

// Silence that ends a transfer: no byte from the source for this long, whether it is still
// to answer or stopped half-way. A bound on silence, not on speed.
inline constexpr std::chrono::seconds kStallTimeout{60};

// Test-only: KAVRI_TEST_STALL_SECONDS, a whole number from 1 to 60, shortens the stall bound
// so that tests need not wait a minute. It can only shorten it: any other value is ignored.
inline constexpr const char* kStallTestVariable = "KAVRI_TEST_STALL_SECONDS";
std::chrono::seconds StallTimeout();

struct Options {
  long connectTimeoutSeconds = 30;
  std::chrono::seconds stallTimeout = StallTimeout();
  long maxRedirects = 10;
  // The library opened on the first request; tests give a stand-in for an older release.
  std::string curlLibrary = "libcurl.so.4";
};

// Cheap to make and to copy: copies share one connection cache. Nothing is loaded until the
// first Get.
class Client {
 public:
  explicit Client(Options options = {});
  ~Client();
  Client(const Client&);
  Client& operator=(const Client&);

  // GETs `url` with no body and no headers of its own. When logger::HasDebug() is true, the
  // final response (status line, headers, empty line, body) is written with logger::Debug as
  // "Received response: %s\n" before the status is looked at; the dump holds at most
  // kDumpBodyLimit bytes of the body and says so when it holds less.
  // A status other than 200 fails with "Request failed with status code N" and the sink
  // gets nothing. Transport failures (malformed URL, connection, TLS, too many redirects, a
  // body cut off) fail with `get "URL": <libcurl's description>`, also after the sink has had
  // part of the body.
  // `stop`, when given, lets another thread end the transfer once the body has begun: as
  // soon as it reads true (looked at before each piece, and about once a second while
  // nothing arrives), the transfer ends as if the sink had said Done.
  Result<Response> Get(std::string_view url, const BodySink& sink,
                       const std::atomic<bool>* stop = nullptr) const;

  static constexpr size_t kDumpBodyLimit = 4 << 20;

 private:
  struct impl;
  std::shared_ptr<impl> p;
};

}  // namespace kavri::http
