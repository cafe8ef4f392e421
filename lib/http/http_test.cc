/*
 * Runs the HTTP client against real loopback sockets and checks what reaches the sink, what Get
 * returns and what the debug dump holds. A server thread takes connections one at a time and hands
 * each path to a handler, which writes raw response bytes; one route table is shared, and some
 * tests wrap it with routes that go quiet. Some cases are repeated with a library that stands in
 * for an older libcurl. The stall-variable test changes the environment and the dump tests replace
 * the process-wide logger, so both rely on tests running one after another.
 */
#include "http/http.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "http/curl_api.h"
#include "logger/logger.h"

namespace kavri::http {
namespace {

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a connection closed by
// the client into an error instead of a SIGPIPE that would kill the test process; tests that break
// off the 5 MiB body can cause this.
void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Content-Length is taken from the body, so libcurl can tell a whole body from a cut one. Each
// extra header must bring its own "\r\n", because the empty line that ends the head follows
// directly.
std::string response(std::string_view statusLine, std::string_view body,
                     std::string_view extraHeaders = "") {
  return std::string(statusLine) + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + std::string(extraHeaders) + "\r\n" + std::string(body);
}

// A listening socket on a free port of 127.0.0.1; `port` is set to that port.
int listenOnLoopback(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0, left by the zeroed address, makes the kernel pick a free port, which getsockname then
  // reads back.
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(listen(fd, 16), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// A plain HTTP/1.1 server on 127.0.0.1 serving one request per connection from a handler
// that writes the raw response. Real sockets, so libcurl does everything it does in use.
class TestServer {
 public:
  using Handler = std::function<void(int fd, const std::string& path)>;

  explicit TestServer(Handler handler) : handler_(std::move(handler)) {
    listen_ = listenOnLoopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~TestServer() {
    // The thread still polls the socket, so it must be joined before the close. It sees the flag
    // within about 50 ms unless a handler is running.
    stop_ = true;
    thread_.join();
    close(listen_);
  }

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string request;
      char buf[4096];
      // A request may come in several pieces; the empty line ends its head, and a GET has no body
      // after it.
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      // Takes the path between the two blanks: in "GET /ok HTTP/1.1" they are at 3 and 7, so
      // substr(4, 3) gives "/ok". A request without both is closed unanswered.
      size_t sp = request.find(' ');
      size_t sp2 = request.find(' ', sp + 1);
      if (sp != std::string::npos && sp2 != std::string::npos)
        handler_(fd, request.substr(sp + 1, sp2 - sp - 1));
      close(fd);
    }
  }

  Handler handler_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// 5 MiB is above the 4 MiB dump limit, so the dump must cut it, and large enough for a sink to end
// it early.
const std::string kBig(5 << 20, 'b');

void routes(int fd, const std::string& path) {
  if (path == "/ok")
    return sendAll(fd, response("HTTP/1.1 200 OK", "hello world", "X-Test: yes\r\n"));
  if (path == "/empty") return sendAll(fd, response("HTTP/1.1 200 OK", ""));
  if (path == "/big") return sendAll(fd, response("HTTP/1.1 200 OK", kBig));
  if (path == "/404") return sendAll(fd, response("HTTP/1.1 404 Not Found", "not found"));
  if (path == "/500") return sendAll(fd, response("HTTP/1.1 500 Internal Server Error", "oops"));
  // Written by hand because response() would add a Content-Length, which a 204 must not carry. No
  // body callback runs, so it is Get's status check after the transfer that rejects it.
  if (path == "/204") return sendAll(fd, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  if (path == "/moved") return sendAll(fd, response("HTTP/1.1 302 Found", "", "Location: /ok\r\n"));
  if (path == "/loop")
    return sendAll(fd, response("HTTP/1.1 302 Found", "", "Location: /loop\r\n"));
  if (path == "/file")
    return sendAll(fd, response("HTTP/1.1 302 Found", "", "Location: file:///etc/passwd\r\n"));
  if (path.starts_with("/to/"))  // a redirect to whatever follows
    return sendAll(fd, response("HTTP/1.1 302 Found", "", "Location: " + path.substr(4) + "\r\n"));
  // "/r/N" redirects N times before it answers: "/r/10" uses up the default limit of ten and
  // succeeds, "/r/11" needs one more and fails.
  if (path.starts_with("/r/")) {
    int n = std::stoi(path.substr(3));
    if (n == 0) return sendAll(fd, response("HTTP/1.1 200 OK", "end"));
    return sendAll(fd, response("HTTP/1.1 301 Moved Permanently", "",
                                "Location: /r/" + std::to_string(n - 1) + "\r\n"));
  }
  // Promises 100 bytes and sends 10; the server then closes the connection, which makes the
  // transfer end short.
  if (path == "/cut") {
    return sendAll(fd,
                   "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n0123456789");
  }
  sendAll(fd, response("HTTP/1.1 404 Not Found", "no route"));
}

// Collects the body the way the parsers do: piece by piece.
struct Collect {
  std::string body;
  int pieces = 0;
  // The sink holds a pointer to this object, so the Collect must outlive the Get call. The body is
  // never cleared: one Collect used for several requests gathers the text of them all.
  BodySink sink() {
    return [this](std::string_view chunk) -> Result<Flow> {
      body.append(chunk);
      ++pieces;
      return Flow::More;
    };
  }
};

// RTLD_NOLOAD only asks whether a library is already loaded, so null shows that neither making nor
// copying a client loads it. A successful load lasts until the process ends, so no request may be
// made in this process before this test.
TEST(HttpClient, LibcurlIsLoadedOnlyByTheFirstRequest) {
  EXPECT_EQ(dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD), nullptr);
  Client client;
  Client copy = client;
  EXPECT_EQ(dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD), nullptr);
  TestServer server(routes);
  Collect c;
  ASSERT_TRUE(copy.Get(server.url("/ok"), c.sink()));
  void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(lib, nullptr);
  if (lib) dlclose(lib);
}

TEST(HttpClient, MissingLibraryIsAClearError) {
  Result<const detail::CurlApi*> api = detail::loadCurl("libkavri-absent.so.4");
  ASSERT_FALSE(api);
  // The part after the library name is dlerror's own text, so the comparison depends on the C
  // library's wording.
  EXPECT_EQ(api.error().message(),
            "the upgrade commands need the HTTP library libkavri-absent.so.4: "
            "libkavri-absent.so.4: cannot open shared object file: No such file or directory");
}

struct GetCase {
  const char* path;
  const char* error;  // "" for success; else the start of the error text
  const char* body;
  const char* finalPath;
};

TEST(HttpClient, StatusesAndRedirects) {
  TestServer server(routes);
  std::string prefix = server.url("");
  const GetCase cases[] = {
      {"/ok", "", "hello world", "/ok"},
      {"/empty", "", "", "/empty"},
      {"/moved", "", "hello world", "/ok"},
      {"/r/10", "", "end", "/r/0"},
      {"/404", "Request failed with status code 404", "", ""},
      {"/500", "Request failed with status code 500", "", ""},
      {"/204", "Request failed with status code 204", "", ""},
      {"/r/11", "get \"http://127.0.0.1:", "", ""},
      {"/loop", "get \"http://127.0.0.1:", "", ""},
      {"/file", "redirect from \"http://127.0.0.1:", "", ""},
  };
  Client client;  // one client for all, as the loader uses it
  for (const GetCase& c : cases) {
    Collect got;
    Result<Response> r = client.Get(server.url(c.path), got.sink());
    if (*c.error) {
      ASSERT_FALSE(r) << c.path;
      EXPECT_TRUE(r.error().message().starts_with(c.error)) << r.error().message();
      EXPECT_EQ(got.body, "") << c.path;
      continue;
    }
    ASSERT_TRUE(r) << c.path << ": " << r.error().message();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(got.body, c.body) << c.path;
    EXPECT_EQ(r->bodyBytes, static_cast<int64_t>(got.body.size()));
    EXPECT_EQ(r->finalUrl, prefix + c.finalPath);
    EXPECT_FALSE(r->httpsAllTheWay) << c.path;
  }
}

TEST(HttpClient, TransportErrorsNameTheUrl) {
  TestServer server(routes);
  Client client;
  // Shared by all requests of this test: only "/cut" may add to it, so the last check still
  // expects just its ten bytes.
  Collect got;
  Result<Response> r = client.Get(server.url("/loop"), got.sink());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "get \"" + server.url("/loop") + "\": Maximum (10) redirects followed");
  r = client.Get(server.url("/file"), got.sink());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("file"), std::string::npos) << r.error().message();

  // A body that breaks off: the sink has had what came, and the request still fails.
  r = client.Get(server.url("/cut"), got.sink());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("get \"" + server.url("/cut") + "\": "))
      << r.error().message();
  EXPECT_EQ(got.body, "0123456789");

  // A port nobody listens on: take one from the kernel and close it again.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x";
  r = client.Get(refused, got.sink());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("get \"" + refused + "\": ")) << r.error().message();

  r = client.Get("ht tp://bad url", got.sink());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("get \"ht tp://bad url\": ")) << r.error().message();
  r = client.Get("file:///etc/passwd", got.sink());
  ASSERT_FALSE(r);
  EXPECT_EQ(got.body, "0123456789");
}

// A listening socket that nothing should connect to; it counts and closes connections.
class Trap {
 public:
  Trap() {
    fd_ = listenOnLoopback(port_);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          ++reached_;
          close(c);
        }
      }
    });
  }
  ~Trap() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string url(std::string_view scheme) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + "/x";
  }
  int reached() const { return reached_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> reached_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Only http and https are fetched, for the request and every redirect, whether libcurl
// takes the protocol lists by name (7.85 on) or only as bitmasks (7.61, played by a
// stand-in that refuses every option 7.61 does not know).
TEST(HttpClient, OnlyHttpAndHttpsWithEveryLibcurl) {
  TestServer server(routes);
  Trap trap;
  const char* libraries[] = {detail::kCurlLibrary, KAVRI_OLD_CURL};
  const char* schemes[] = {"ftp", "ftps", "dict", "gopher", "telnet", "smtp", "ldap", "scp"};
  for (const char* library : libraries) {
    SCOPED_TRACE(library);
    Options options;
    options.curlLibrary = library;
    Client client(options);
    Collect ok;
    Result<Response> r = client.Get(server.url("/moved"), ok.sink());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(ok.body, "hello world");

    std::vector<std::string> refused = {"file:///etc/passwd", server.url("/to/file:///etc/passwd")};
    // Each scheme is tried as the first URL and as a redirect target, because the two are limited
    // by separate options. With the two file URLs that makes 2 + 8 * 2 = 18 refusals for each
    // library.
    for (const char* scheme : schemes) {
      refused.push_back(trap.url(scheme));
      refused.push_back(server.url("/to/" + trap.url(scheme)));
    }
    for (const std::string& url : refused) {
      Collect got;
      r = client.Get(url, got.sink());
      ASSERT_FALSE(r) << url;
      // A refused redirect names where it pointed; a refused first URL is libcurl's to explain.
      size_t to = url.find("/to/");
      std::string want = to == std::string::npos
                             ? "get \"" + url + "\": "
                             : "redirect from \"" + url + "\" to \"" + url.substr(to + 4) +
                                   "\" refused: only https and http are followed";
      if (to == std::string::npos) {
        EXPECT_TRUE(r.error().message().starts_with(want)) << r.error().message();
      } else {
        EXPECT_EQ(r.error().message(), want);
      }
      EXPECT_EQ(got.body, "") << url;
      // A connection that the trap closed would also end in an error, so only this count shows
      // that none was opened.
      EXPECT_EQ(trap.reached(), 0) << url;
    }
  }
  // The stand-in refused the lists by name and was given the bitmasks instead.
  void* old = dlopen(KAVRI_OLD_CURL, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(old, nullptr);
  auto value = [&](const char* name) { return reinterpret_cast<long (*)()>(dlsym(old, name))(); };
  EXPECT_EQ(value("old_curl_protocols"), CURLPROTO_HTTP | CURLPROTO_HTTPS);
  EXPECT_EQ(value("old_curl_redir_protocols"), CURLPROTO_HTTP | CURLPROTO_HTTPS);
  EXPECT_GT(reinterpret_cast<int (*)()>(dlsym(old, "old_curl_refused"))(), 0);
  dlclose(old);
}

// Waits until the client has closed the connection, at most `seconds`.
void waitForClose(int fd, int seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  char buf[256];
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    // recv gives 0 once the peer has closed and -1 on an error; bytes that do arrive are read and
    // dropped. The short poll keeps the deadline checked.
    if (poll(&p, 1, 50) > 0 && recv(fd, buf, sizeof buf, 0) <= 0) return;
  }
}

// Faults of a source that goes quiet, or is merely slow.
void quietRoutes(int fd, const std::string& path) {
  // The 30 s are only an upper limit: the client gives up after its 1 s bound and closes. The
  // server handles one connection at a time, so a handler that stayed longer would hold up the
  // next request.
  if (path == "/silent") return waitForClose(fd, 30);  // never answers
  if (path == "/halfway") {
    sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nbegun");
    return waitForClose(fd, 30);
  }
  if (path == "/drip") {
    // One byte every 400 ms: far slower than any speed limit, never silent for long.
    sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: close\r\n\r\n");
    for (char c : std::string("dripping")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      sendAll(fd, std::string_view(&c, 1));
    }
    return;
  }
  routes(fd, path);
}

// The stall bound ends a transfer after that much silence, before the answer or half-way
// through the body, with every libcurl; a source that keeps sending is waited for however
// long it takes.
TEST(HttpClient, SilenceEndsATransferSlownessDoesNot) {
  TestServer server(quietRoutes);
  for (const char* library : {detail::kCurlLibrary, KAVRI_OLD_CURL}) {
    SCOPED_TRACE(library);
    Options options;
    options.curlLibrary = library;
    options.stallTimeout = std::chrono::seconds(1);
    Client client(options);
    struct Case {
      const char* path;
      const char* body;  // what reached the sink
      bool ok;
    };
    const Case cases[] = {
        {"/silent", "", false}, {"/halfway", "begun", false}, {"/drip", "dripping", true}};
    for (const Case& c : cases) {
      Collect got;
      auto started = std::chrono::steady_clock::now();
      Result<Response> r = client.Get(server.url(c.path), got.sink());
      auto took = std::chrono::steady_clock::now() - started;
      EXPECT_EQ(got.body, c.body) << c.path;
      if (c.ok) {
        ASSERT_TRUE(r) << c.path << ": " << r.error().message();
        // Eight bytes, each after a 400 ms pause, take at least 3.2 s: over three times the 1 s
        // bound, though each pause stays well below it.
        EXPECT_GT(took, std::chrono::milliseconds(3000)) << "longer than the bound in all";
        continue;
      }
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error().message(),
                "get \"" + server.url(c.path) + "\": the source sent nothing for 1 s");
      EXPECT_GE(took, std::chrono::seconds(1)) << c.path;
      // Loose, because libcurl looks at the silence only about once a second when idle, yet below
      // the server's 30 s wait, so it must be the client that ended the transfer.
      EXPECT_LT(took, std::chrono::seconds(20)) << c.path;
    }
    // The client is still good for the next request.
    Collect ok;
    ASSERT_TRUE(client.Get(server.url("/ok"), ok.sink()));
    EXPECT_EQ(ok.body, "hello world");
  }
}

// Tests may shorten the stall bound through the environment; nothing can lengthen it.
TEST(HttpClient, StallTestVariableOnlyShortens) {
  struct Case {
    const char* value;  // nullptr: unset
    long seconds;
  };
  // A rejected value gives the default and is not clamped to the nearest bound: "61" is too large,
  // "0" and "-5" are below 1, "5s" has text left over, " 5" starts with a blank that from_chars
  // does not skip, and the last one overflows a long.
  const Case cases[] = {{nullptr, 60}, {"5", 5},   {"1", 1},    {"60", 60},
                        {"61", 60},    {"0", 60},  {"-5", 60},  {"", 60},
                        {"5s", 60},    {" 5", 60}, {"abc", 60}, {"99999999999999999999", 60}};
  for (const Case& c : cases) {
    if (c.value) {
      setenv(kStallTestVariable, c.value, 1);
    } else {
      unsetenv(kStallTestVariable);
    }
    EXPECT_EQ(StallTimeout().count(), c.seconds) << (c.value ? c.value : "unset");
    // Options reads the variable when it is constructed, so one made before the change would keep
    // its old bound.
    EXPECT_EQ(Options().stallTimeout.count(), c.seconds);
  }
  unsetenv(kStallTestVariable);
}

// The server holds back "later" until the sink has seen "first". A client that gathered the whole
// body would never set the flag; the server would go on after 10 s and the sink's first chunk
// would contain "later".
TEST(HttpClient, BodyReachesTheSinkAsItArrives) {
  // Declared before the server, so it is destroyed after the server's thread, which reads it, has
  // been joined.
  std::atomic<bool> firstSeen{false};
  bool secondArrivedFirst = false;
  TestServer server([&](int fd, const std::string&) {
    sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nfirst");
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!firstSeen && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    sendAll(fd, "later");
  });
  std::string body;
  Result<Response> r = Client().Get(server.url("/"), [&](std::string_view chunk) -> Result<Flow> {
    if (body.empty() && chunk.find("later") != std::string_view::npos) secondArrivedFirst = true;
    body.append(chunk);
    if (body.find("first") != std::string::npos) firstSeen = true;
    return Flow::More;
  });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(body, "firstlater");
  EXPECT_FALSE(secondArrivedFirst);
}

// Done makes a success with a short body, while an error from the sink becomes Get's error word
// for word, without the URL in front.
TEST(HttpClient, SinkEndsTheTransfer) {
  TestServer server(routes);
  Client client;
  int calls = 0;
  Result<Response> r = client.Get(server.url("/big"), [&](std::string_view) -> Result<Flow> {
    ++calls;
    return Flow::Done;
  });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(calls, 1);
  // The piece answered with Done is still counted, so bodyBytes is that one piece: at most 65536
  // of the 5242880 bytes.
  EXPECT_LT(r->bodyBytes, static_cast<int64_t>(kBig.size()));

  r = client.Get(server.url("/big"), [&](std::string_view) -> Result<Flow> {
    return Fail("write /usr/local/kvr/tmp/kpuc-1: no space left on device");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "write /usr/local/kvr/tmp/kpuc-1: no space left on device");
}

TEST(HttpClient, StopFlagEndsATransferWhoseBodyStalled) {
  std::atomic<bool> release{false};
  TestServer server([&](int fd, const std::string& path) {
    if (path != "/stall") return routes(fd, path);
    sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nbegun");
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!release && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  Client client;
  // Before the body has begun the flag changes nothing.
  std::atomic<bool> stop{true};
  Collect got;
  Result<Response> r = client.Get(server.url("/ok"), got.sink(), &stop);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(got.body, "hello world");

  // Nothing more arrives after the first piece: only the flag can end the wait.
  stop = false;
  std::string body;
  auto started = std::chrono::steady_clock::now();
  r = client.Get(
      server.url("/stall"),
      [&](std::string_view chunk) -> Result<Flow> {
        body.append(chunk);
        // With 5 body bytes already counted, the progress callback sees the flag and ends the
        // transfer as done, so Get succeeds.
        stop = true;
        return Flow::More;
      },
      &stop);
  auto waited = std::chrono::steady_clock::now() - started;
  // Set before the assertions: a failing ASSERT_TRUE leaves the test at once, and the server's
  // destructor would then wait for the handler for up to 60 s.
  release = true;
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(body, "begun");
  EXPECT_EQ(r->bodyBytes, 5);
  // Well below the 60 s of both the handler's wait and the default stall bound, so neither of them
  // ended the transfer.
  EXPECT_LT(waited, std::chrono::seconds(30));
}

// Points the levelled logger's standard error at a memory file for one test.
class DumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = logger::processLogger;
    fd = memfd_create("stderr", MFD_CLOEXEC);
    logger::processLogger.diagnostics.fd = fd;
  }
  void TearDown() override {
    // Restored before the close, so that the logger never holds a closed descriptor.
    logger::processLogger = saved;
    close(fd);
  }
  // Returns what was written since the last call and empties the file. The position must go back
  // to 0 after the truncation, or the next write would start at the old offset and leave zero
  // bytes in front of it.
  std::string take() {
    std::string out;
    off_t size = lseek(fd, 0, SEEK_END);
    out.resize(static_cast<size_t>(size));
    pread(fd, out.data(), out.size(), 0);
    ftruncate(fd, 0);
    lseek(fd, 0, SEEK_SET);
    return out;
  }
  logger::Logger saved{};
  int fd = -1;
};

TEST_F(DumpTest, WholeResponseIsDumpedOnlyInDebugMode) {
  TestServer server(routes);
  Client client;
  // Neither level may write anything, whether the request succeeds or fails; the dump appears at
  // level 2.
  for (int level : {0, 1}) {
    logger::SetLevel(level);
    Collect got;
    ASSERT_TRUE(client.Get(server.url("/ok"), got.sink()));
    EXPECT_FALSE(client.Get(server.url("/404"), got.sink()));
    EXPECT_EQ(take(), "") << "level " << level;
  }

  logger::SetLevel(2);
  Collect got;
  Result<Response> r = client.Get(server.url("/404"), got.sink());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Request failed with status code 404");
  EXPECT_EQ(take(),
            "Received response: HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n"
            "Connection: close\r\n\r\nnot found\n");
  EXPECT_EQ(got.body, "");

  // After a redirect only the final response is dumped; the body still reaches the sink.
  r = client.Get(server.url("/moved"), got.sink());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(got.body, "hello world");
  EXPECT_EQ(take(),
            "Received response: HTTP/1.1 200 OK\r\nContent-Length: 11\r\nConnection: close\r\n"
            "X-Test: yes\r\n\r\nhello world\n");
}

// The first 4194304 bytes are held, dumped and only then passed to the sink; the other 1048576 are
// streamed after them, so the sink gets everything in order.
TEST_F(DumpTest, DumpOfALargeBodyIsCappedButTheSinkGetsAll) {
  TestServer server(routes);
  logger::SetLevel(2);
  Collect got;
  Result<Response> r = Client().Get(server.url("/big"), got.sink());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(got.body.size(), kBig.size());
  EXPECT_EQ(got.body, kBig);
  std::string dump = take();
  std::string note =
      Format("\n[the dump holds only the first %d bytes of the body]\n", Client::kDumpBodyLimit);
  EXPECT_TRUE(dump.starts_with("Received response: HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(dump.ends_with(std::string(100, 'b') + note));
  size_t head = dump.find("\r\n\r\n") + 4;
  // What lies between the empty line after the headers and the closing note must be exactly the
  // body limit.
  EXPECT_EQ(dump.size() - head - note.size(), Client::kDumpBodyLimit);
}

}  // namespace
}  // namespace kavri::http
