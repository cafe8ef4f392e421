#include "http/http.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/format.h"
#include "http/curl_api.h"
#include "logger/logger.h"

namespace kavri::http {

using detail::CurlApi;

namespace {

// Header bytes kept for the debug dump of one response; libcurl itself refuses longer heads.
constexpr size_t kDumpHeadLimit = 1 << 20;
// Held body bytes reach the sink in pieces no larger than those libcurl delivers.
constexpr size_t kSinkPiece = 64 << 10;
constexpr long kKeepIdleSeconds = 30;
constexpr long kKeepIntervalSeconds = 15;

bool isHttps(const char* url) { return url && strncasecmp(url, "https://", 8) == 0; }

using Clock = std::chrono::steady_clock;

// A header line's value, when the line is the header `name` (compared without case).
std::optional<std::string_view> headerValue(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':' ||
      strncasecmp(line.data(), name.data(), name.size()) != 0) {
    return std::nullopt;
  }
  std::string_view v = line.substr(name.size() + 1);
  constexpr std::string_view kSpace = " \t\r\n";
  size_t first = v.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::string_view();
  return v.substr(first, v.find_last_not_of(kSpace) - first + 1);
}

// The code of a status line ("HTTP/1.1 302 Found"), or 0.
long statusOf(std::string_view line) {
  size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return 0;
  long code = 0;
  std::from_chars(line.data() + sp + 1, line.data() + line.size(), code);
  return code;
}

}  // namespace

std::chrono::seconds StallTimeout() {
  const char* v = std::getenv(kStallTestVariable);
  if (!v) return kStallTimeout;
  std::string_view text(v);
  long n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 1 || n > kStallTimeout.count())
    return kStallTimeout;
  return std::chrono::seconds(n);
}

namespace {

// State of one GET, shared with libcurl's callbacks.
struct Transfer {
  Transfer(const CurlApi* a, CURL* e, const BodySink* s, const std::atomic<bool>* st, bool d,
           std::chrono::seconds stall)
      : api(a), easy(e), sink(s), stop(st), dump(d), stallTimeout(stall) {}

  const CurlApi* api;
  CURL* easy;
  const BodySink* sink;
  const std::atomic<bool>* stop;
  bool dump;  // debug mode: render the response for "Received response"
  std::chrono::seconds stallTimeout;

  // When the source last sent anything; the transfer ends once it has been silent too long.
  Clock::time_point lastByte = Clock::now();
  curl_off_t lastDownloaded = 0;
  bool stalled = false;

  // The response being read: the URL that gave it, its status and where it redirects.
  std::string hopUrl;
  long hopStatus = 0;
  std::string location;

  long status = 0;
  bool statusKnown = false;
  bool allHttps = true;
  int64_t bodyBytes = 0;
  std::optional<Error> failure;  // why a callback ended the transfer
  bool done = false;             // the sink wanted nothing more

  std::string head;      // status line and headers of the latest response
  std::string held;      // body held for the dump until it is written
  bool heldCut = false;  // the body went on past kDumpBodyLimit
  bool dumped = false;
  char errbuf[CURL_ERROR_SIZE] = {};

  void learnStatus() {
    if (statusKnown) return;
    api->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    statusKnown = true;
  }

  void writeDump() {
    dumped = true;
    std::string text = head;
    text += held;
    if (heldCut) {
      text +=
          Format("\n[the dump holds only the first %d bytes of the body]", Client::kDumpBodyLimit);
    }
    logger::Debug("Received response: %s\n", text);
  }

  // Another thread has asked for the end of a body already begun.
  bool stopped() const { return stop && bodyBytes > 0 && stop->load(std::memory_order_acquire); }

  // Hands bytes to the sink; false ends the transfer.
  bool deliver(std::string_view bytes) {
    while (!bytes.empty()) {
      if (stopped()) {
        done = true;
        return false;
      }
      std::string_view piece = bytes.substr(0, kSinkPiece);
      bytes.remove_prefix(piece.size());
      Result<Flow> r = (*sink)(piece);
      bodyBytes += static_cast<int64_t>(piece.size());
      if (!r) {
        failure = r.error();
        return false;
      }
      if (*r == Flow::Done) {
        done = true;
        return false;
      }
    }
    return true;
  }

  // Sends the body held for the dump on to the sink, once the dump is out.
  bool releaseHeld() {
    std::string bytes = std::move(held);
    held.clear();
    held.shrink_to_fit();
    return deliver(bytes);
  }

  bool body(std::string_view bytes) {
    learnStatus();
    if (!dump || dumped) {
      if (status != 200) {
        failure = Error(Format("Request failed with status code %d", status));
        return false;
      }
      return deliver(bytes);
    }
    size_t room = Client::kDumpBodyLimit - held.size();
    held.append(bytes.substr(0, room));
    if (bytes.size() <= room) return true;
    // The dump is full: write it now and stream the rest.
    heldCut = true;
    writeDump();
    if (status != 200) {
      failure = Error(Format("Request failed with status code %d", status));
      return false;
    }
    return releaseHeld() && deliver(bytes.substr(room));
  }

  static size_t onHeader(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    t->lastByte = Clock::now();
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
      // A new response: the first one, or the next hop of a redirect.
      t->head.clear();
      char* url = nullptr;
      t->api->easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url);
      if (!isHttps(url)) t->allHttps = false;
      t->hopUrl = url ? url : "";
      t->hopStatus = statusOf(line);
      t->location.clear();
    } else if (auto v = headerValue(line, "location")) {
      t->location = *v;
    }
    if (t->dump && t->head.size() + line.size() <= kDumpHeadLimit) t->head.append(line);
    return size * n;
  }

  // Called by libcurl often while data flows and about once a second while it does not.
  static int onProgress(void* self, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(self);
    Clock::time_point now = Clock::now();
    if (downloaded != t->lastDownloaded) {
      t->lastDownloaded = downloaded;
      t->lastByte = now;
    }
    if (t->stopped()) {
      t->done = true;
      return 1;
    }
    if (now - t->lastByte < t->stallTimeout) return 0;
    t->stalled = true;
    return 1;
  }

  static size_t onBody(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    t->lastByte = Clock::now();
    return t->body(std::string_view(data, size * n)) ? size * n : detail::kWriteFuncError;
  }
};

}  // namespace

struct Client::impl {
  Options options;
  const CurlApi* api = nullptr;
  // Kept between requests so that connections to the update source are reused.
  CURL* easy = nullptr;

  ~impl() {
    if (easy) api->easy_cleanup(easy);
  }
};

Client::Client(Options options) : p(std::make_shared<impl>()) { p->options = std::move(options); }
Client::~Client() = default;
Client::Client(const Client&) = default;
Client& Client::operator=(const Client&) = default;

Result<Response> Client::Get(std::string_view url, const BodySink& sink,
                             const std::atomic<bool>* stop) const {
  impl& c = *p;
  if (!c.api) {
    Result<const CurlApi*> api = detail::loadCurl(c.options.curlLibrary.c_str());
    if (!api) return std::unexpected(api.error());
    c.api = *api;
  }
  const CurlApi& api = *c.api;
  auto fail = [&](std::string_view why) {
    return std::unexpected(Error(Format("get %q: %s", url, why)));
  };
  if (!c.easy) {
    c.easy = api.easy_init();
    if (!c.easy) return fail("cannot start a transfer");
  } else {
    api.easy_reset(c.easy);  // options back to defaults; live connections stay
  }
  Transfer t(&api, c.easy, &sink, stop, logger::HasDebug(), c.options.stallTimeout);

  std::string target(url);
  CURLcode code = CURLE_OK;
  auto set = [&](CURLoption opt, auto value) {
    if (code == CURLE_OK) code = api.easy_setopt(c.easy, opt, value);
  };
  set(CURLOPT_URL, target.c_str());
  set(CURLOPT_HTTPGET, 1L);
  // https and http only, for the request and every redirect. libcurl before 7.85 does not
  // know the lists by name and says so; its bitmasks say the same.
  auto onlyHttp = [&](CURLoption byName, CURLoption byMask) {
    if (code != CURLE_OK) return;
    code = api.easy_setopt(c.easy, byName, "http,https");
    if (code == CURLE_UNKNOWN_OPTION)
      code = api.easy_setopt(c.easy, byMask, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  };
  onlyHttp(detail::kOptProtocolsStr, detail::kOptProtocols);
  onlyHttp(detail::kOptRedirProtocolsStr, detail::kOptRedirProtocols);
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, c.options.maxRedirects);
  // Never switched off: the checker fetched here is run as root.
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  // Covers the TLS handshake too. There is no overall deadline: a large body on a slow
  // line must not be cut off, and keep-alive probes notice a peer that has gone away.
  set(CURLOPT_CONNECTTIMEOUT, c.options.connectTimeoutSeconds);
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_TCP_KEEPIDLE, kKeepIdleSeconds);
  set(CURLOPT_TCP_KEEPINTVL, kKeepIntervalSeconds);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_USERAGENT, "kavri");
  set(CURLOPT_ERRORBUFFER, t.errbuf);
  set(CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
  set(CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
  // The stall bound is kept here rather than with libcurl's low-speed limit, which would
  // also end a source that is merely slow.
  set(CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(&t));
  set(CURLOPT_NOPROGRESS, 0L);
  if (code != CURLE_OK) return fail(Format("set up the request: %s", api.easy_strerror(code)));

  t.lastByte = Clock::now();
  code = api.easy_perform(c.easy);
  // The handle outlives this call (its connections are kept): it must not point at `t`.
  api.easy_setopt(c.easy, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  api.easy_setopt(c.easy, CURLOPT_HEADERDATA, static_cast<void*>(nullptr));
  api.easy_setopt(c.easy, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
  api.easy_setopt(c.easy, CURLOPT_XFERINFODATA, static_cast<void*>(nullptr));
  t.learnStatus();
  bool stoppedByUs = t.failure.has_value() || t.done;
  if (t.dump && !t.dumped && t.status > 0) t.writeDump();
  if (t.stalled) {
    return fail(Format("the source sent nothing for %d s",
                       static_cast<int64_t>(c.options.stallTimeout.count())));
  }
  if (code == CURLE_UNSUPPORTED_PROTOCOL && t.hopStatus / 100 == 3 && !t.location.empty()) {
    return std::unexpected(Error(Format(
        "redirect from %q to %q refused: only https and http are followed", t.hopUrl, t.location)));
  }
  if (code != CURLE_OK && !stoppedByUs)
    return fail(t.errbuf[0] ? t.errbuf : api.easy_strerror(code));
  if (t.failure) return std::unexpected(*t.failure);
  if (t.status != 200)
    return std::unexpected(Error(Format("Request failed with status code %d", t.status)));
  // In debug mode a body within the dump limit reaches the sink only now, after the dump.
  if (!t.held.empty() && !t.done && !t.releaseHeld() && t.failure)
    return std::unexpected(*t.failure);

  Response r;
  r.status = t.status;
  char* final = nullptr;
  api.easy_getinfo(c.easy, CURLINFO_EFFECTIVE_URL, &final);
  r.finalUrl = final ? final : target;
  r.httpsAllTheWay = t.allHttps && isHttps(r.finalUrl.c_str()) && isHttps(target.c_str());
  r.bodyBytes = t.bodyBytes;
  return r;
}

}  // namespace kavri::http
