#pragma once
// The update source of the upgrade tests: tests/support/update_server.py, started on
// 127.0.0.1 with a directory tree to serve, a certificate and fault rules, and stopped again.
#include <sys/types.h>

#include <string>
#include <vector>

namespace kvrtest {

struct UpdateServerOptions {
  std::string root;                // the directory served at "/"
  std::string cert = "good";       // "good", "wronghost" (other name) or "wrongca" (other CA)
  bool refused = false;            // nothing listens on the port: connections are refused
  std::vector<std::string> rules;  // "PATH=status:N", "PATH*=redirect:{https}/x/{rest}",
                                   // "PATH=truncate", "PATH=hang", "PATH=delay:MS",
                                   // "PATH=endless", "PATH=stall", "PATH=drip:MS"
                                   // (see the script)
};

class UpdateServer {
 public:
  explicit UpdateServer(UpdateServerOptions opts);
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  // "https://127.0.0.1:PORT" and its plain "http://" twin, without a trailing "/".
  std::string url() const;
  std::string httpUrl() const;
  // Paths requested so far, in order.
  std::vector<std::string> requests() const;
  // Waits until `path` has been requested; false after the time-out.
  bool waitForRequest(const std::string& path, int timeoutMs = 30000) const;
  void stop();

  // The test CA in PEM form: the only authority a fake host trusts.
  static std::string caPem();
  static std::string certsDir();

 private:
  pid_t pid_ = -1;
  int keepAlive_ = -1;  // the write end of the server's standard input
  int port_ = 0, httpPort_ = 0;
  std::string log_, errLog_;
};

}  // namespace kvrtest
