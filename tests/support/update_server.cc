#include "update_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/io.h"
#include "support/argv.h"
#include "support/fakehost.h"

extern char** environ;

namespace kvrtest {

namespace {

std::string scriptPath() { return FakeHost::sourceDir() + "/tests/support/update_server.py"; }

// The whole file, or nothing when there is none.
std::string readFile(const std::string& path) {
  kavri::Result<std::string> data = kavri::ReadFile(path, {});
  return data ? std::move(*data) : std::string();
}

int jsonInt(const std::string& line, const std::string& key) {
  size_t at = line.find("\"" + key + "\":");
  if (at == std::string::npos) return 0;
  return std::atoi(line.c_str() + at + key.size() + 3);
}

}  // namespace

std::string UpdateServer::certsDir() {
  // Shared by all tests of a run, made once by the first server.
  return kvrtest::FakeHost::toolsDir() + "/update-certs";
}

std::string UpdateServer::caPem() {
  std::string pem = readFile(certsDir() + "/ca.pem");
  if (pem.empty()) throw std::runtime_error("test CA missing: start an UpdateServer first");
  return pem;
}

namespace {

Argv serverCommand(const UpdateServerOptions& opts, const std::string& log) {
  Argv args = {"/usr/bin/python3",
               scriptPath(),
               "--root",
               opts.root,
               "--certs",
               UpdateServer::certsDir(),
               "--cert",
               opts.cert,
               "--log",
               log,
               "--mode",
               opts.refused ? "refused" : "serve"};
  for (const auto& r : opts.rules) {
    args.push_back("--rule");
    args.push_back(r);
  }
  return args;
}

struct Pipe {
  kavri::Fd read, write;
};

Pipe makePipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  return {kavri::Fd(fds[0]), kavri::Fd(fds[1])};
}

// Starts the server with its standard streams on `in` and `out` and its standard error in
// the file errLog; 0 when it cannot start.
pid_t spawnServer(const Argv& args, int in, int out, const std::string& errLog) {
  std::vector<char*> argv = ExecArgv(args);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in, 0);
  posix_spawn_file_actions_adddup2(&fa, out, 1);
  posix_spawn_file_actions_addopen(&fa, 2, errLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Its own process group, so stop() ends the certificate tools it may be running as well;
  // signals at their defaults and unblocked, whatever this process does with them.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : 0;
}

// The line the server prints once it listens, with its ports. Certificate generation may
// come first, and on two loaded cores that takes a while.
std::string readyLine(int fd) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (line.find('\n') == std::string::npos) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) <= 0) {
      if (left <= 0) line += "(no answer within 120 s)";
      break;
    }
    char buf[256];
    ssize_t n = kavri::ReadSome(fd, buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  return line;
}

}  // namespace

UpdateServer::UpdateServer(UpdateServerOptions opts) {
  char tmpl[] = "/tmp/kvrtest-upd-log-XXXXXX";
  int logFd = mkstemp(tmpl);
  if (logFd < 0) throw std::runtime_error("mkstemp failed");
  close(logFd);
  log_ = tmpl;
  errLog_ = log_ + ".err";

  // The server's standard input is a pipe only this process holds: when the test ends in any
  // way (even killed), the server reads end-of-file and exits, so it never outlives the test.
  // Its standard error goes to a file, never to the test's output, which it could otherwise
  // keep open after the test is gone.
  Pipe in = makePipe(), out = makePipe();
  pid_ = spawnServer(serverCommand(opts, log_), in.read.get(), out.write.get(), errLog_);
  if (pid_ == 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + scriptPath());
  }
  in.read.reset();
  out.write.reset();
  keepAlive_ = in.write.release();

  std::string line = readyLine(out.read.get());
  port_ = jsonInt(line, "port");
  httpPort_ = jsonInt(line, "http_port");
  if (port_ == 0) {
    stop();
    throw std::runtime_error("update server did not start: " + line + " " + readFile(errLog_));
  }
}

UpdateServer::~UpdateServer() {
  stop();
  if (!log_.empty()) unlink(log_.c_str());
  if (!errLog_.empty()) unlink(errLog_.c_str());
}

void UpdateServer::stop() {
  if (keepAlive_ >= 0) {
    close(keepAlive_);
    keepAlive_ = -1;
  }
  if (pid_ <= 0) return;
  // Nothing of it is worth a graceful end: the whole group goes at once, and is waited for.
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int ws = 0;
  pid_t r;
  while ((r = waitpid(pid_, &ws, WNOHANG)) == 0 || (r < 0 && errno == EINTR)) {
    if (std::chrono::steady_clock::now() > deadline) {
      // Leave it to init rather than hang the test; say so where the test's output goes.
      std::fprintf(stderr, "update server %d did not end within 30 s of SIGKILL\n",
                   static_cast<int>(pid_));
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
}

std::string UpdateServer::url() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::string UpdateServer::httpUrl() const {
  return "http://127.0.0.1:" + std::to_string(httpPort_);
}

std::vector<std::string> UpdateServer::requests() const {
  std::vector<std::string> paths;
  std::istringstream in(readFile(log_));
  for (std::string l; std::getline(in, l);) paths.push_back(l);
  return paths;
}

bool UpdateServer::waitForRequest(const std::string& path, int timeoutMs) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& p : requests()) {
      if (p == path) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace kvrtest
