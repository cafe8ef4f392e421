// Whole-process start-up of kavri against the floors it is held to:
//   kavri help, help db, the completion requests   vs  a static program that does nothing
//   kavri bin NOOP                                 vs  a static program that spawns NOOP and waits
// Runs are interleaved so that machine noise hits every command alike; the median is compared.
//
//   startup KAVRI NOOP SPAWN_WAIT [RUNS [PORTABLE]]
// With PORTABLE (the portable release build of the same source), each kavri command also
// runs with it, beside the same floor, and its ratio is held to within 5 % of KAVRI's.
// As root it runs in a private mount namespace with a scratch /usr/local/kvr holding NOOP,
// so the installed system is not touched.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Command {
  std::string label;
  std::vector<std::string> argv;
  int floor = -1;     // index of the command it is compared with, or -1 for a floor
  double budget = 0;  // 0: a reference, shown beside its floor but held to nothing
  std::vector<double> samples;
};

double runOnce(const std::vector<std::string>& argv, int devnull) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, devnull, 1);
  posix_spawn_file_actions_adddup2(&fa, devnull, 2);
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) {
    fprintf(stderr, "cannot start %s\n", args[0]);
    exit(1);
  }
  int status;
  waitpid(pid, &status, 0);
  auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&fa);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "%s failed with status %d\n", argv.back().c_str(), status);
    exit(1);
  }
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool copyFile(const std::string& from, const std::string& to) {
  std::string cmd = "cp '" + from + "' '" + to + "'";
  return system(cmd.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s KAVRI NOOP SPAWN_WAIT [RUNS]\n", argv[0]);
    return 2;
  }
  std::string kavri = argv[1], noop = argv[2], spawnWait = argv[3];
  int runs = argc > 4 ? atoi(argv[4]) : 1000;
  std::string portable = argc > 5 ? argv[5] : "";

  std::string root = "/usr/local/kvr";
  if (geteuid() == 0) {
    char tmpl[] = "/tmp/kvrbench-XXXXXX";
    std::string scratch = mkdtemp(tmpl);
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      perror("mount namespace");
      return 1;
    }
    mkdir("/usr/local/kvr", 0755);
    mkdir((scratch + "/bin").c_str(), 0755);
    if (mount(scratch.c_str(), root.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      perror("bind");
      return 1;
    }
    // A panel host has its system account; without it every panel command would also
    // ask the other name services of nsswitch.conf, which is not what users pay.
    std::string passwd = scratch + "/passwd";
    std::string cmd = "cp /etc/passwd '" + passwd + "' && { grep -q '^kvradm:' '" + passwd +
                      "' || echo 'kvradm:x:990:990::/usr/local/kvr:/bin/false' >> '" + passwd +
                      "'; }";
    if (system(cmd.c_str()) != 0 ||
        mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0) {
      perror("passwd");
      return 1;
    }
  }
  std::string noopUtil = root + "/bin/NOOP";
  if (!copyFile(noop, noopUtil)) {
    fprintf(stderr, "cannot place %s (run as root)\n", noopUtil.c_str());
    return 1;
  }

  // The references live beside the floors.
  std::string benchDir = noop.substr(0, noop.rfind('/') + 1);
  std::string dynNoop = benchDir + "bench_dyn_noop";
  std::string lookupSpawnWait = benchDir + "bench_lookup_spawn_wait";

  std::vector<Command> cmds = {
      {"static no-op", {noop}, -1, 0, {}},
      {"(dynamic C no-op)", {dynNoop}, 0, 0, {}},
      {"kavri help", {kavri, "help"}, 0, 1.5, {}},
      {"kavri help db", {kavri, "help", "db"}, 0, 1.5, {}},
      {"kavri help -c", {kavri, "help", "-c"}, 0, 1.5, {}},
      {"kavri help -c log \"\"", {kavri, "help", "-c", "log", ""}, 0, 1.5, {}},
      {"kavri help -c conf \"\"", {kavri, "help", "-c", "conf", ""}, 0, 1.5, {}},
      {"spawn+wait NOOP", {spawnWait, noopUtil}, -1, 0, {}},
      {"(dynamic C look-ups+spawn)", {lookupSpawnWait, noopUtil}, 7, 0, {}},
      {"kavri bin NOOP", {kavri, "bin", "NOOP"}, 7, 1.2, {}},
  };
  // The portable twins: same arguments, same floor; index of the plain command beside.
  constexpr double kPortableBudget = 1.05;
  std::vector<std::pair<size_t, size_t>> twins;
  if (!portable.empty()) {
    size_t n = cmds.size();
    for (size_t k = 0; k < n; ++k) {
      if (cmds[k].budget == 0 || cmds[k].argv[0] != kavri) continue;
      Command twin = cmds[k];
      twin.label = "portable " + twin.label;
      twin.argv[0] = portable;
      twin.budget = 0;  // judged against the plain build below
      cmds.push_back(twin);
      twins.emplace_back(k, cmds.size() - 1);
    }
  }
  int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  for (int warm = 0; warm < 20; ++warm)
    for (auto& c : cmds) runOnce(c.argv, devnull);
  // Each command runs right after its floor, so that whatever the previous program left in
  // the caches weighs on both alike; each keeps the floor samples taken beside it.
  std::vector<std::vector<double>> floorBeside(cmds.size());
  for (int i = 0; i < runs; ++i) {
    for (size_t k = 0; k < cmds.size(); ++k) {
      Command& c = cmds[k];
      if (c.floor < 0) continue;
      floorBeside[k].push_back(runOnce(cmds[c.floor].argv, devnull));
      c.samples.push_back(runOnce(c.argv, devnull));
    }
  }
  for (size_t k = 0; k < cmds.size(); ++k) {
    Command& c = cmds[k];
    if (c.floor >= 0) {
      auto& f = cmds[c.floor].samples;
      f.insert(f.end(), floorBeside[k].begin(), floorBeside[k].end());
    }
  }

  bool over = false;
  printf("%-28s %10s %8s %8s  %s\n", "command", "median ms", "ratio", "budget", "");
  for (auto& c : cmds) {
    double m = median(c.samples);
    if (c.floor < 0) {
      printf("%-28s %10.3f %8s %8s  floor\n", c.label.c_str(), m, "", "");
      continue;
    }
    double ratio = m / median(floorBeside[&c - cmds.data()]);
    if (c.budget == 0) {
      printf("%-28s %10.3f %8.2f %8s  reference\n", c.label.c_str(), m, ratio, "");
      continue;
    }
    bool ok = ratio <= c.budget;
    over |= !ok;
    printf("%-28s %10.3f %8.2f %8.2f  %s\n", c.label.c_str(), m, ratio, c.budget,
           ok ? "ok" : "OVER BUDGET");
  }
  // Ratio against the floor, portable over plain: the cost of running on every host.
  for (auto [plain, twin] : twins) {
    auto ratio = [&](size_t k) { return median(cmds[k].samples) / median(floorBeside[k]); };
    double r = ratio(twin) / ratio(plain);
    bool ok = r <= kPortableBudget;
    over |= !ok;
    printf("%-28s %10s %8.3f %8.2f  %s\n",
           ("portable/plain " + cmds[plain].label.substr(6)).c_str(), "", r, kPortableBudget,
           ok ? "ok" : "OVER BUDGET");
  }
  return over ? 1 : 0;
}
