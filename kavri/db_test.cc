// executeMysql's handling of the password on every way out: only in the client's option file. The
// panel settings file lives at a fixed path, so each case runs in a child with a private mount
// namespace whose /usr/local/kvr is a fresh tmpfs.
#include "kavri/db.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "base/emulated_test.h"
#include "kavri/settings.h"

namespace kavri {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spit(const std::string& path, const std::string& data, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << data;
  chmod(path.c_str(), mode);
}

// The numbers of the descriptors open in this process.
std::string openDescriptors() {
  std::string out;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return "?";
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.' && atoi(e->d_name) != dirfd(d)) out += std::string(e->d_name) + " ";
  }
  closedir(d);
  return out;
}

class ExecuteMysql : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    char tmpl[] = "/tmp/kavri_db_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // A client that logs its arguments, MYSQL_PWD, its option file read twice (line feeds as
  // "/") or else whether it holds descriptor 3; answers "-V" with probeOut and probeStatus,
  // and otherwise exits with status.
  std::string client(const std::string& name, const std::string& probeOut, int probeStatus,
                     int status) {
    std::string path = dir_ + "/" + name;
    spit(path,
         "#!/bin/sh\n"
         "exec 4>&1 >> '" +
             dir_ +
             "/log'\n"
             "printf '%s|' \"$@\"\n"
             "printf 'pwd=%s|' \"${MYSQL_PWD-<unset>}\"\n"
             "f=${1#--defaults-file=}\n"
             "if [ \"$f\" != \"$1\" ]; then\n"
             "  printf 'file=%s|again=%s\\n' \"$(tr '\\n' / <\"$f\")\" \"$(tr '\\n' / <\"$f\")\"\n"
             "elif [ -e /dev/fd/3 ]; then echo 'fd 3 open'; else echo 'no fd 3'; fi\n"
             "if [ \"$1\" = -V ]; then printf '%s' '" +
             probeOut + "' >&4; exit " + std::to_string(probeStatus) +
             "; fi\n"
             "exit " +
             std::to_string(status) + "\n",
         0755);
    return path;
  }

  // Runs body in a child with the panel settings given (none when empty); returns what the
  // body returned, or a description of how the child failed.
  std::string inNamespace(const std::string& panelIni, const std::function<std::string()>& body) {
    int p[2];
    // Close-on-exec, so that the clients see only what kavri gives them.
    if (pipe2(p, O_CLOEXEC) != 0) return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
      close(p[0]);
      // What the test runner left open would reach the clients too.
      for (int fd = 3; fd < 1024; ++fd) {
        if (fd != p[1]) close(fd);
      }
      std::string result = [&]() -> std::string {
        mkdir("/usr/local", 0755);
        mkdir("/usr/local/kvr", 0755);
        if (unshare(CLONE_NEWNS) != 0) return "unshare failed";
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "private";
        if (mount("tmpfs", "/usr/local/kvr", "tmpfs", 0, "mode=0755") != 0) return "tmpfs";
        if (!panelIni.empty()) {
          mkdir("/usr/local/kvr/admin", 0755);
          mkdir("/usr/local/kvr/admin/conf", 0755);
          spit("/usr/local/kvr/admin/conf/panel.ini", panelIni);
        }
        // The pager copies the client's output here; keep it off the test's output.
        int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(devnull, 1);
        InitConfig();
        return body();
      }();
      (void)!write(p[1], result.data(), result.size());
      _exit(0);
    }
    close(p[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: " + out;
    return out;
  }

  std::string dir_;
};

struct Case {
  const char* what;
  std::string panelIni;
  std::string probeOut;
  int probeStatus;
  int clientStatus;
  bool missingClient;
  bool pager;
  std::string wantError;  // empty: success
  std::string wantLog;
};

TEST_F(ExecuteMysql, PasswordOnlyInTheClientsOptionFile) {
  const std::string tlsOn = "[database]\ntls.enable = true\n";
  const std::string mariadb11 =
      "mariadb from 11.4.2-MariaDB, client 15.2 for debian-linux-gnu (x86_64) using  EditLine "
      "wrapper";
  // The client's line: its arguments, no MYSQL_PWD (the caller's is kept from it), the
  // option file once and nothing on a second read.
  const std::string clientLine =
      "--defaults-file=/dev/fd/3|-uadmin|kvr|-e|x|pwd=<unset>|"
      "file=[client]/password=\"p\\\"w\"/|again=\n";
  const std::string tlsClient =
      "--defaults-file=/dev/fd/3|-uadmin|kvr|--ssl|-e|x|pwd=<unset>|"
      "file=[client]/password=\"p\\\"w\"/|again=\n";
  // The probe's: no password of any kind.
  const std::string probe = "-V|pwd=<unset>|no fd 3\n";
  const Case cases[] = {
      {"client succeeds", "", "", 0, 0, false, false, "", clientLine},
      {"through the pager", "", "", 0, 0, false, true, "", clientLine},
      {"client fails", "", "", 0, 5, false, false, "exit status 5", clientLine},
      {"client fails under the pager", "", "", 0, 6, false, true, "exit status 6", clientLine},
      {"client cannot start", "", "", 0, 0, true, false,
       "fork/exec DIR/missing: no such file or directory", ""},
      {"probe fails", tlsOn, "", 4, 0, false, false, "exit status 4", probe},
      {"probe finds no version", tlsOn, "mysql", 0, 0, false, false,
       "failed to parse MySQL version from the compilation string: 'mysql'", probe},
      {"probe then client", tlsOn, mariadb11, 0, 0, false, false, "", probe + tlsClient},
      {"probe then failing client", tlsOn, mariadb11, 0, 9, false, true, "exit status 9",
       probe + tlsClient},
  };
  for (const Case& c : cases) {
    // Under emulation the exec error cannot reach kavri (base/emulated_test.h).
    if (c.missingClient && kUnderEmulator) continue;
    unlink((dir_ + "/log").c_str());
    std::string program = c.missingClient
                              ? dir_ + "/missing"
                              : client("mysql", c.probeOut, c.probeStatus, c.clientStatus);
    std::string got = inNamespace(c.panelIni, [&]() -> std::string {
      setenv("MYSQL_PWD", "left over from the caller", 1);
      const std::string before = openDescriptors();
      dbConfig = DbConfig{};
      dbConfig.command = program;
      dbConfig.user = "admin";
      dbConfig.password = "p\"w";
      dbConfig.db = "kvr";
      Status st = executeMysql("", c.pager, {"-e", "x"});
      std::string result = st ? st->message() : "";
      // kavri's own environment is the caller's, as it was.
      const char* left = getenv("MYSQL_PWD");
      if (left == nullptr || std::string(left) != "left over from the caller") {
        result += " [MYSQL_PWD changed]";
      }
      // Nothing of the option file stays open in kavri.
      if (openDescriptors() != before) result += " [descriptor left]";
      return result;
    });
    std::string want = c.wantError;
    if (size_t at = want.find("DIR"); at != std::string::npos) want.replace(at, 3, dir_);
    EXPECT_EQ(got, want) << c.what;
    std::string log = slurp(dir_ + "/log");
    EXPECT_EQ(log, c.wantLog) << c.what;
  }
}

}  // namespace
}  // namespace kavri
