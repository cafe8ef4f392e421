/*
 * Starts a throwaway MariaDB server for the tests, fills it with sample data and points a fake
 * host at it. The server is started at the first request and shared from then on; its outcome,
 * good or bad, is remembered. Starting runs in a fixed order: certificates, data directory, server
 * process, test accounts, then a probe of the command-line client, since each step uses what the
 * earlier ones made. A TLS relay with its own certificate can be put in front of the server on
 * demand. Functions report failure as text, an empty string meaning success, and one temporary
 * directory holds all the files they make.
 */
#include "support/mariadb.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/argv.h"

namespace kvrtest {

namespace {

// Tried in this order; the first one that is executable is used.
constexpr const char* kServerCandidates[] = {"/usr/sbin/mariadbd", "/usr/bin/mariadbd"};
constexpr const char* kInstallDb = "/usr/bin/mariadb-install-db";
constexpr const char* kClient = "/usr/bin/mariadb";
constexpr const char* kOpenssl = "/usr/bin/openssl";

// Set by start() when a needed program is absent, and read by MariaDbMaySkip(). Later failures
// leave it false, so they cannot be passed off as a missing installation.
bool notInstalled = false;

// A file that cannot be opened reads as an empty string, with no error raised.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Walks back one newline per line asked for. A newline that ends the text uses up one of them: two
// lines of "a\nb\nc\n" stop at the newline after b and give "c\n". Text with fewer newlines comes
// back whole.
std::string tail(const std::string& text, size_t lines) {
  size_t pos = text.size();
  while (lines-- > 0 && pos > 0) {
    pos = text.rfind('\n', pos - 1);
    if (pos == std::string::npos) return text;
  }
  return text.substr(pos + 1);
}

// Runs a tool with standard input empty and both outputs in *out (or standard error alone
// in *err, when given). Returns its wait status.
int runTool(const std::vector<std::string>& argv, std::string* out, std::string* err = nullptr) {
  int p[2], e[2] = {-1, -1};
  // Close-on-exec keeps the pipe's own descriptors out of the tool; the copies dup2 makes below
  // lack the flag and survive the exec.
  if (pipe2(p, O_CLOEXEC) != 0) return -1;
  if (err != nullptr && pipe2(e, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(p[1], 1);
    dup2(err != nullptr ? e[1] : p[1], 2);
    std::vector<char*> args = ExecArgv(argv);
    execv(args[0], args.data());
    // Reached only if the exec failed. The status 127 makes ok() false, and _exit skips the exit
    // handlers and buffered output copied from the parent.
    _exit(127);
  }
  // While the parent held a write end open, the reads below would never see end of file.
  close(p[1]);
  if (err != nullptr) close(e[1]);
  auto drain = [](int fd) {
    std::string data;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0) data.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return data;
  };
  // The client writes little: standard error is read first without blocking it.
  if (err != nullptr) *err = drain(e[0]);
  // Output is read to its end before waiting: a tool blocked on a full pipe would never exit.
  std::string data = drain(p[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (out != nullptr) *out = data;
  return status;
}

// Also false for the -1 that runTool returns when it could not start anything, because that value
// does not decode as a normal exit.
bool ok(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// Binds to port 0, so that the kernel picks a free port, and reads the choice back. The socket is
// closed again, which means the port is not reserved for the caller. Returns 0 on failure.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) close(fd);
    return 0;
  }
  close(fd);
  return ntohs(addr.sin_port);
}

// Makes a quoted SQL literal by doubling quotes and backslashes: a'b\c becomes 'a''b\\c'. This
// relies on the server treating a backslash as an escape, as it does by default.
std::string sqlText(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out += c;
    out += c;
  }
  return out + "'";
}

std::string serverBinary() {
  for (const char* p : kServerCandidates) {
    if (access(p, X_OK) == 0) return p;
  }
  return "";
}

}  // namespace

// A server that is not kept (see TearDown below) takes its data directory with it.
MariaDbServer::~MariaDbServer() {
  // The server has to be gone before its files are removed, or it could go on writing among them.
  // FTW_DEPTH visits a directory after its contents, since remove() fails on a full one, and
  // FTW_PHYS removes links without following them.
  stop();
  if (dir.empty() || getenv("KVRTEST_KEEP") != nullptr) return;
  nftw(
      dir.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); },
      64, FTW_DEPTH | FTW_PHYS);
}

// Makes two CAs, and certificates for the server and the relay signed by the first. Both CAs carry
// the same subject but have different keys, so a client given the other one cannot tell the
// mismatch by name, only by the signature.
std::string MariaDbServer::makeCertificates() {
  // EC keys: generated in milliseconds, and every client and server here takes them.
  const std::string ec = "ec:" + dir + "/ec.param";
  std::string out;
  struct Step {
    std::vector<std::string> argv;
  };
  // The order matters: the curve parameters come first because each key request reads them, the CA
  // before what it signs, and each request before its certificate. The -nodes option leaves keys
  // unencrypted, so that they load without a passphrase.
  const std::vector<Step> steps = {
      {{kOpenssl, "ecparam", "-name", "prime256v1", "-out", dir + "/ec.param"}},
      {{kOpenssl, "req", "-x509", "-newkey", ec, "-nodes", "-keyout", dir + "/ca-key.pem", "-out",
        dir + "/ca.pem", "-days", "30", "-subj", "/CN=kavri test CA"}},
      {{kOpenssl, "req", "-x509", "-newkey", ec, "-nodes", "-keyout", dir + "/other-ca-key.pem",
        "-out", dir + "/other-ca.pem", "-days", "30", "-subj", "/CN=kavri test CA"}},
      {{kOpenssl, "req", "-newkey", ec, "-nodes", "-keyout", dir + "/server-key.pem", "-out",
        dir + "/server.csr", "-subj", "/CN=127.0.0.1"}},
      {{kOpenssl, "x509", "-req", "-in", dir + "/server.csr", "-CA", dir + "/ca.pem", "-CAkey",
        dir + "/ca-key.pem", "-CAcreateserial", "-out", dir + "/server-cert.pem", "-days", "30",
        "-extfile", dir + "/server.ext"}},
      {{kOpenssl, "req", "-newkey", ec, "-nodes", "-keyout", dir + "/relay-key.pem", "-out",
        dir + "/relay.csr", "-subj", "/CN=" + name}},
      {{kOpenssl, "x509", "-req", "-in", dir + "/relay.csr", "-CA", dir + "/ca.pem", "-CAkey",
        dir + "/ca-key.pem", "-CAcreateserial", "-out", dir + "/relay-cert.pem", "-days", "30",
        "-extfile", dir + "/server.ext"}},
  };
  // The steps above are only argument lists so far; this file must be written before the loop runs
  // them, as both signing steps read it. The temporary stream closes, and so flushes, at the end
  // of the statement.
  std::ofstream(dir + "/server.ext")
      << "subjectAltName = IP:127.0.0.1, DNS:localhost, DNS:" << name << "\n"
      << "basicConstraints = CA:FALSE\n"
      << "keyUsage = digitalSignature, keyEncipherment\n"
      << "extendedKeyUsage = serverAuth\n";
  for (const Step& s : steps) {
    if (!ok(runTool(s.argv, &out))) return "openssl " + s.argv[1] + " failed: " + tail(out, 5);
  }
  for (const char* f : {"/ca.pem", "/other-ca.pem", "/server-cert.pem", "/server-key.pem",
                        "/relay-cert.pem", "/relay-key.pem"}) {
    // An explicit chmod gives this mode whatever the umask was when the file was made.
    chmod((dir + f).c_str(), 0644);
  }
  // The relay sends its issuer along, as the server does. Sent without it, MariaDB 11.8's
  // client takes a certificate whose issuer it cannot find at all as verified.
  std::ofstream(dir + "/relay-chain.pem")
      << slurp(dir + "/relay-cert.pem") << slurp(dir + "/ca.pem");
  chmod((dir + "/relay-chain.pem").c_str(), 0644);
  caFile = dir + "/ca.pem";
  otherCaFile = dir + "/other-ca.pem";
  return "";
}

// Starts the server on the current port and returns once it answers a query. On failure no server
// is left behind: it has either been reaped here or ended by stop(), so start() can try again on
// the same data directory.
std::string MariaDbServer::launch() {
  std::string server = serverBinary();
  std::vector<std::string> argv = {
      server, "--no-defaults", "--datadir=" + dir + "/data", "--tmpdir=" + dir + "/tmp",
      "--socket=" + socket, "--pid-file=" + dir + "/mariadbd.pid",
      "--log-error=" + dir + "/error.log", "--bind-address=127.0.0.1",
      "--port=" + std::to_string(port), "--skip-name-resolve", "--skip-log-bin",
      "--innodb-buffer-pool-size=16M", "--innodb-log-file-size=4M",
      // Many servers start at once under a parallel ctest: native
      // AIO would run out of the kernel's aio contexts.
      "--innodb-use-native-aio=0", "--ssl-ca=" + caFile, "--ssl-cert=" + dir + "/server-cert.pem",
      "--ssl-key=" + dir + "/server-key.pem"};
  // mariadbd refuses to run as root unless this is asked for explicitly.
  if (geteuid() == 0) argv.push_back("--user=root");
  pid_t pid = fork();
  if (pid < 0) return "fork: " + std::string(strerror(errno));
  if (pid == 0) {
    // The server must not outlive the test binary, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int devnull = open("/dev/null", O_RDONLY);
    int log = open((dir + "/server.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(devnull, 0);
    dup2(log, 1);
    dup2(log, 2);
    std::vector<char*> args = ExecArgv(argv);
    execv(args[0], args.data());
    _exit(127);
  }
  pid_ = pid;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // Noticing an early exit at once, for instance when the port was taken, saves waiting out the
    // whole minute.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The process is reaped, so its number may be reused; stop() must not signal it.
      pid_ = -1;
      return "mariadbd ended before it was ready: " + tail(slurp(dir + "/error.log"), 8);
    }
    if (rootQuery("SELECT 1") == "1\n") return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop();
  return "mariadbd was not ready within 60 s: " + tail(slurp(dir + "/error.log"), 8);
}

// Sets everything up once and returns an empty string or the reason it failed. When the final
// probe fails, the server is still running, and is ended by TearDown() or the destructor.
std::string MariaDbServer::start() {
  std::string server = serverBinary();
  if (server.empty() || access(kInstallDb, X_OK) != 0 || access(kClient, X_OK) != 0 ||
      access(kOpenssl, X_OK) != 0) {
    notInstalled = true;
    return "MariaDB server, client or openssl not installed (mariadb-server, mariadb-client, "
           "openssl)";
  }
  const char* tmp = getenv("TMPDIR");
  std::string tmpl =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kvrtest-mariadb-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place. Setting dir only afterwards keeps the
  // destructor from removing a directory that was never made.
  if (mkdtemp(tmpl.data()) == nullptr) return "mkdtemp: " + std::string(strerror(errno));
  dir = tmpl;
  chmod(dir.c_str(), 0755);  // the CA file is read by kavri's client under other accounts
  socket = dir + "/mariadbd.sock";

  if (std::string err = makeCertificates(); !err.empty()) return err;

  std::string out;
  ::mkdir((dir + "/tmp").c_str(), 0700);
  // The "normal" method gives root an empty password instead of tying the login to a system
  // account; rootQuery() logs in that way.
  std::vector<std::string> install = {
      kInstallDb, "--no-defaults", "--datadir=" + dir + "/data",
      // Servers started side by side would share /tmp's
      // temporary-table names.
      "--tmpdir=" + dir + "/tmp", "--auth-root-authentication-method=normal", "--skip-test-db",
      "--innodb-buffer-pool-size=16M", "--innodb-log-file-size=4M", "--innodb-use-native-aio=0"};
  if (geteuid() == 0) install.push_back("--user=root");
  if (!ok(runTool(install, &out))) return "mariadb-install-db failed: " + tail(out, 8);

  // A port found free may be taken before the server binds it: try a few.
  std::string err;
  for (int attempt = 0; attempt < 3; ++attempt) {
    port = freePort();
    if (port == 0) return "no free TCP port on 127.0.0.1";
    err = launch();
    if (err.empty()) break;
  }
  if (!err.empty()) return err;

  const std::string pw = sqlText(password);
  const std::string setup =
      "CREATE DATABASE kvr;"
      "CREATE DATABASE kvr_extra;"
      "CREATE TABLE kvr.clients (id INT PRIMARY KEY, login VARCHAR(32) NOT NULL, "
      "  email VARCHAR(64));"
      "INSERT INTO kvr.clients VALUES (1, 'alice', 'alice@example.com'), "
      "  (2, 'bob', 'bob@example.net');"
      "CREATE TABLE kvr.domains (id INT PRIMARY KEY, name VARCHAR(64) NOT NULL, "
      "  client_id INT);"
      "INSERT INTO kvr.domains VALUES (1, 'example.com', 1), (2, 'example.net', 2), "
      "  (3, 'shop.example.org', 1);"
      "CREATE TABLE kvr.misc (param VARCHAR(32) PRIMARY KEY, val TEXT);"
      "INSERT INTO kvr.misc VALUES ('version', '18.0.62');"
      "CREATE TABLE kvr_extra.notes (id INT PRIMARY KEY, body TEXT);"
      "INSERT INTO kvr_extra.notes VALUES (1, 'kept in the second database');"
      "CREATE USER 'admin'@'%' IDENTIFIED BY " +
      pw +
      ";"
      "GRANT ALL PRIVILEGES ON kvr.* TO 'admin'@'%';"
      "GRANT ALL PRIVILEGES ON kvr_extra.* TO 'admin'@'%';";
  // None of these statements returns rows, so any text that comes back is an error.
  if (std::string r = rootQuery(setup); !r.empty()) {
    stop();
    return "setting up the test database failed: " + r;
  }
  return probeClient();
}

// Learns the client's version and checks that the test account can log in over TCP. It needs the
// running server and the account that start() has just created.
std::string MariaDbServer::probeClient() {
  std::string version;
  if (!ok(runTool({kClient, "-V"}, &version))) return "mariadb -V failed: " + version;
  for (const char* word : {"Distrib ", "from "}) {
    size_t at = version.find(word);
    if (at == std::string::npos) continue;
    at += strlen(word);
    // Takes the run of digits and dots after the word: "Distrib 11.8.1-MariaDB" gives "11.8.1".
    clientVersion = version.substr(at, version.find_first_not_of("0123456789.", at) - at);
    break;
  }
  if (clientVersion.empty()) return "no version in the client's -V: " + version;

  // The panel's way in, the password in an option file; this one may lie on disk.
  std::string quoted;
  // Inside the option file's double quotes, a backslash or quote needs a backslash before it, and
  // a newline must be spelled \n because an option ends with its line. For example, a"b becomes
  // a\"b.
  for (char c : password) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  const std::string optionFile = dir + "/client.cnf";
  std::ofstream(optionFile) << "[client]\npassword=\"" << quoted << "\"\n";
  // The client accepts --defaults-file only as its first option, so further arguments are added at
  // the end. It also stops other option files from being read.
  const std::vector<std::string> conn = {kClient,
                                         "--defaults-file=" + optionFile,
                                         "-u" + user,
                                         "-h",
                                         host,
                                         "-P",
                                         std::to_string(port),
                                         "--batch",
                                         "--skip-column-names"};
  std::vector<std::string> plain = conn, verified = conn;
  plain.insert(plain.end(), {"--execute", "SELECT 1"});
  verified.insert(verified.end(), {"--ssl", "--ssl-verify-server-cert", "--execute", "SELECT 1"});
  std::string out, err;
  // The two streams are kept apart so that a warning on standard error does not spoil the exact
  // comparison.
  if (!ok(runTool(plain, &out, &err)) || out != "1\n")
    return "the client cannot reach the test database: " + tail(out + err, 5);
  std::string ignored;
  // No CA is named here, so this records whether the client, told to verify, accepts the server's
  // certificate all the same. Either answer is a valid result, not a failure.
  certAcceptedWithoutCa = ok(runTool(verified, &out, &ignored));
  return "";
}

// True from 11.4 on: 11.3 fails on the minor number, 11.4 passes, and 12.0 passes on the major
// number alone. atoi stops at the dot, so the numbers are compared as numbers, not as text.
bool MariaDbServer::clientVerifiesByDefault() const {
  int major = atoi(clientVersion.c_str());
  size_t dot = clientVersion.find('.');
  int minor = dot == std::string::npos ? 0 : atoi(clientVersion.c_str() + dot + 1);
  return major > 11 || (major == 11 && minor >= 4);
}

// Maps the server's name to the loopback address, so that a client on the fake host can connect by
// a name the certificates contain.
void MariaDbServer::nameHost(FakeHost& h) const {
  h.write("/etc/hosts", "127.0.0.1\tlocalhost " + name + "\n::1\tlocalhost ip6-localhost\n");
}

// Starts the relay on the first call and returns the same port until stop(). It needs start() to
// have succeeded, since it uses the server's port and the relay's certificate chain. On failure
// the result is not positive and *why holds the reason.
int MariaDbServer::relayPort(std::string* why) {
  if (relayPort_ > 0) return relayPort_;
  const std::vector<std::string> argv = {"/usr/bin/python3",
                                         FakeHost::sourceDir() + "/tests/support/tls_relay.py",
                                         "--upstream",
                                         host + ":" + std::to_string(port),
                                         "--cert",
                                         dir + "/relay-chain.pem",
                                         "--key",
                                         dir + "/relay-key.pem"};
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    *why = "pipe: " + std::string(strerror(errno));
    return 0;
  }
  pid_t pid = fork();
  if (pid < 0) {
    *why = "fork: " + std::string(strerror(errno));
    return 0;
  }
  if (pid == 0) {
    // Linux sends this signal when the thread that forked ends, so the first call should come from
    // a thread that lives as long as the relay is needed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int log = open((dir + "/relay.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(log, 2);
    std::vector<char*> args = ExecArgv(argv);
    execv(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  relayPid_ = pid;
  // Holding the write end keeps the relay's standard input open. It reaches end of file when
  // stop() closes this, or when the test binary ends; close-on-exec keeps other programs started
  // meanwhile from holding it open too.
  relayKeepAlive_ = in[1];
  std::string line;
  char buf[64];
  ssize_t n;
  // The relay announces its port as a first line of output. The loop waits for the whole line, as
  // a read may return part of it, and also ends if the relay exits without printing one.
  while (line.find('\n') == std::string::npos &&
         ((n = read(out[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))) {
    if (n > 0) line.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  relayPort_ = atoi(line.c_str());
  if (relayPort_ <= 0) *why = "the TLS relay did not start: " + slurp(dir + "/relay.log");
  return relayPort_;
}

// Ends the relay, then the server, and waits for both so that no zombies remain. The process
// numbers are reset, which makes a second call harmless: TearDown() and the destructor both call
// it.
void MariaDbServer::stop() {
  if (relayPid_ > 0) {
    close(relayKeepAlive_);
    kill(relayPid_, SIGTERM);
    waitpid(relayPid_, nullptr, 0);
    relayPid_ = -1;
    // Clearing the port lets a later relayPort() start a new relay instead of returning a dead
    // one.
    relayPort_ = 0;
  }
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    // A server that has not shut down within 20 seconds is killed, so that the test run cannot
    // hang here.
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
}

// Writes the panel's password file and connection settings into the fake host. An empty server or
// a port that is not positive means this server's own; a test can pass the relay's address
// instead.
void MariaDbServer::connectPanel(FakeHost& h, const std::string& server, int serverPort) const {
  h.write("/etc/kvr/.kvr.shadow", password + "\n", 0600);
  h.write("/etc/kvr/private/dsn.ini",
          "[kavri]\nhost = " + (server.empty() ? host : server) + "\nport = " +
              std::to_string(serverPort > 0 ? serverPort : port) + "\nusername = " + user + "\n",
          0600);
}

// Runs SQL as root over the local socket. Both output streams come back together, rows as
// tab-separated lines without headings, so "SELECT 1" gives "1\n". A failure is never empty, as it
// starts with "ERROR: ".
std::string MariaDbServer::rootQuery(const std::string& sql) const {
  std::string out;
  int status = runTool({kClient, "--no-defaults", "-uroot", "--socket=" + socket, "--batch",
                        "--skip-column-names", "--execute", sql},
                       &out);
  if (!ok(status)) return "ERROR: " + out;
  return out;
}

namespace {

// Owns the shared server for the whole test program. A run in which no test asks for it never
// starts one.
class MariaDbEnvironment : public ::testing::Environment {
 public:
  MariaDbServer* get(std::string* why) {
    if (!tried_) {
      // Set before the attempt, so that a failed start is not repeated for each test; later
      // callers get the saved reason.
      tried_ = true;
      error_ = server_.start();
    }
    if (!error_.empty()) {
      *why = error_;
      return nullptr;
    }
    return &server_;
  }

  void TearDown() override {
    server_.stop();
    if (server_.dir.empty()) return;
    // Failed() covers the whole program, so a failure in an unrelated test also keeps the
    // directory. The server itself has been stopped either way.
    if (::testing::UnitTest::GetInstance()->Failed() || getenv("KVRTEST_KEEP") != nullptr) {
      fprintf(stderr, "MariaDB test server kept at %s\n", server_.dir.c_str());
      server_.dir.clear();  // so that the destructor leaves it
    }
  }

 private:
  MariaDbServer server_;
  bool tried_ = false;
  std::string error_;
};

// gtest owns and deletes registered environments.
MariaDbEnvironment* const environment =
    static_cast<MariaDbEnvironment*>(::testing::AddGlobalTestEnvironment(new MariaDbEnvironment));

}  // namespace

MariaDbServer* SharedMariaDb(std::string* why) { return environment->get(why); }

// Allows a skip only when programs are missing and this is not a CI run; CI unset, empty or
// "false" counts as not CI. The answer means something only after SharedMariaDb() has been called,
// since that is what looks for the programs.
bool MariaDbMaySkip() {
  const char* ci = getenv("CI");
  bool inCi = ci != nullptr && *ci != '\0' && std::string(ci) != "false";
  return notInstalled && !inCi;
}

}  // namespace kvrtest
