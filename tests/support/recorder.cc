// A stand-in for a program of the panel that does not exist here. It records what it
// was given (argument vector, chosen environment variables, which standard streams are
// terminals, optionally its input) and behaves as its configuration says.
//
// The harness appends "\nKVRREC:<config path>\n" to each copy of this binary, so the
// copy finds its configuration whatever path or mount it was started through, and
// without relying on an environment that the caller may have changed.
//
// Configuration lines (values percent-encoded):
//   name <path>          the path it was placed at (reported in records)
//   log <path>           where records are appended
//   env <NAME>           record this variable
//   stdin                read standard input to its end and record it
//   optionfile           read the file of a "--defaults-file=PATH" argument twice, and
//                        once more in a child through /proc/PARENT/fd/N for PATH /dev/fd/N
//   fds                  record its open descriptors above 2 and what each one is
//   case <args> <status> <out>   when argv[1..] joined by blanks equals args
//   out <text> / err <text>      written before exiting
//   flood                write to standard output without end
//   sleep <ms>
//   signal <n> / exit <n>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/io.h"
#include "support/pct.h"

namespace {

// The whole file, or nothing when there is none to read.
std::string readFile(const std::string& path) {
  kavri::Result<std::string> data = kavri::ReadFile(path, {});
  return data ? std::move(*data) : std::string();
}

using kvrtest::pct::decode;
using kvrtest::pct::encode;

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> f;
  size_t i = 0;
  while (i <= line.size()) {
    size_t j = line.find(' ', i);
    if (j == std::string::npos) j = line.size();
    f.push_back(line.substr(i, j - i));
    i = j + 1;
  }
  return f;
}

// All that path gives without waiting: a pipe whose writer is still open would make a
// blocking read wait for ever, so that case is told apart.
std::string readNow(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::string("<open: ") + strerror(errno) + ">";
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      data.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n < 0)
        data += errno == EAGAIN ? "<writer open>" : std::string("<read: ") + strerror(errno) + ">";
      break;
    }
  }
  close(fd);
  return data;
}

// What a child of this process gets from the same descriptor, read through /proc.
std::string readInChild(const std::string& path) {
  if (!path.starts_with("/dev/fd/")) return readNow(path);
  std::string viaProc = "/proc/" + std::to_string(getpid()) + "/fd/" + path.substr(8);
  int p[2];
  if (pipe(p) != 0) return "<pipe failed>";
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    std::string got = readNow(viaProc);
    (void)!write(p[1], got.data(), got.size());
    _exit(0);
  }
  close(p[1]);
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) got.append(buf, static_cast<size_t>(n));
  }
  close(p[0]);
  waitpid(pid, nullptr, 0);
  return got;
}

std::string openDescriptors() {
  std::string out;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    int fd = std::atoi(e->d_name);
    if (fd <= 2 || fd == dirfd(d)) continue;
    char target[4096];
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    ssize_t n = readlink(link.c_str(), target, sizeof target);
    out += "fd " + std::to_string(fd) + " " + encode(std::string(target, n > 0 ? n : 0)) + "\n";
  }
  closedir(d);
  return out;
}

void writeAll(int fd, const std::string& s) { (void)kavri::WriteAll(fd, s); }

// The configuration's lines, each split at blanks into its key and values.
using Config = std::vector<std::vector<std::string>>;

// Where this copy's configuration is: the harness appended it to the binary. Empty when
// nothing is attached.
std::string configPath() {
  std::string self = readFile("/proc/self/exe");
  size_t mark = self.rfind("\nKVRREC:");
  if (mark == std::string::npos) return "";
  std::string path = self.substr(mark + 8);
  while (!path.empty() && path.back() == '\n') path.pop_back();
  return path;
}

Config readConfig(const std::string& path) {
  std::string cfg = readFile(path);
  Config lines;
  size_t i = 0;
  while (i < cfg.size()) {
    size_t j = cfg.find('\n', i);
    if (j == std::string::npos) j = cfg.size();
    if (j > i) lines.push_back(split(cfg.substr(i, j - i)));
    i = j + 1;
  }
  return lines;
}

bool has(const Config& cfg, std::string_view key) {
  for (const auto& f : cfg) {
    if (f[0] == key) return true;
  }
  return false;
}

// The decoded value of the last line with this key, or "".
std::string valueOf(const Config& cfg, std::string_view key) {
  std::string value;
  for (const auto& f : cfg) {
    if (f[0] == key && f.size() > 1) value = decode(f[1]);
  }
  return value;
}

std::string environmentRecord(const Config& cfg) {
  std::string record;
  for (const auto& f : cfg) {
    if (f[0] != "env" || f.size() < 2) continue;
    std::string var = decode(f[1]);
    const char* v = getenv(var.c_str());
    record += v ? "env " + encode(var) + " " + encode(v) + "\n" : "unset " + encode(var) + "\n";
  }
  return record;
}

std::string optionFileRecord(int argc, char** argv) {
  std::string path;
  for (int k = 1; k < argc; ++k) {
    std::string_view a = argv[k];
    if (path.empty() && a.starts_with("--defaults-file=")) path = a.substr(16);
  }
  if (path.empty()) {
    return "optfile " + encode("<none>") + "\noptfile2 " + encode("<none>") + "\noptfilechild " +
           encode("<none>") + "\n";
  }
  // One read after the other: the first may consume what the second would see.
  std::string record = "optfile " + encode(readNow(path)) + "\n";
  record += "optfile2 " + encode(readNow(path)) + "\n";
  record += "optfilechild " + encode(readInChild(path)) + "\n";
  return record;
}

// What this run was given, as the harness reads it back. `fds` is the list of descriptors,
// taken before this program opened any of its own.
std::string makeRecord(const Config& cfg, int argc, char** argv, const std::string& fds) {
  std::string record = "name " + encode(valueOf(cfg, "name")) + "\n";
  for (int k = 0; k < argc; ++k) record += "arg " + encode(argv[k]) + "\n";
  record += environmentRecord(cfg);
  std::string tty;
  for (int fd = 0; fd < 3; ++fd) tty += isatty(fd) ? 't' : 'p';
  record += "tty " + tty + "\n";
  if (has(cfg, "stdin")) record += "stdin " + encode(readFile("/dev/stdin")) + "\n";
  record += fds;
  if (has(cfg, "optionfile")) record += optionFileRecord(argc, argv);
  return record + "end\n";
}

void appendRecord(const std::string& logPath, const std::string& record) {
  kavri::Result<kavri::Fd> log = kavri::OpenFile(logPath, O_WRONLY | O_APPEND | O_CREAT, 0666);
  // One write with O_APPEND: records of two recorders never mix.
  if (log) writeAll(log->get(), record);
}

void sleepMs(long ms) {
  struct timespec ts {
    ms / 1000, (ms % 1000) * 1000000
  };
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Does what the configuration says, in its order; returns the exit status.
int behave(const Config& cfg, const std::string& joined) {
  for (const auto& f : cfg) {
    if (f[0] == "case" && f.size() >= 4 && decode(f[1]) == joined) {
      writeAll(1, decode(f[3]));
      return std::atoi(f[2].c_str());
    }
  }
  int status = 0;
  for (const auto& f : cfg) {
    if (f[0] == "out" && f.size() > 1) writeAll(1, decode(f[1]));
    if (f[0] == "err" && f.size() > 1) writeAll(2, decode(f[1]));
    if (f[0] == "flood") {
      std::string chunk(4096, 'y');
      for (;;) {
        if (write(1, chunk.data(), chunk.size()) < 0 && errno != EINTR) return 141;
      }
    }
    if (f[0] == "sleep" && f.size() > 1) sleepMs(std::atol(f[1].c_str()));
    if (f[0] == "signal" && f.size() > 1) {
      int sig = std::atoi(f[1].c_str());
      signal(sig, SIG_DFL);
      raise(sig);
    }
    if (f[0] == "exit" && f.size() > 1) status = std::atoi(f[1].c_str());
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cfgPath = configPath();
  if (cfgPath.empty()) {
    fprintf(stderr, "recorder: no configuration attached\n");
    return 125;
  }
  Config cfg = readConfig(cfgPath);
  // Descriptors first, before this program opens any of its own.
  std::string fds = has(cfg, "fds") ? openDescriptors() : "";
  appendRecord(valueOf(cfg, "log"), makeRecord(cfg, argc, argv, fds));
  std::string joined;
  for (int k = 1; k < argc; ++k) joined += (k > 1 ? " " : "") + std::string(argv[k]);
  return behave(cfg, joined);
}
