// Whole-process start-up of kavri against the references it is held to:
//   kavri help, help db, the completion requests  vs  a dynamic C program that does nothing
//   kavri bin NOOP                                vs  a dynamic C program that does the access
//                                                     rule's two look-ups, spawns NOOP and waits
// and, shown beside them, the references against static floors (the least a process start, or
// a spawn and wait, costs at all), and the look-ups, spawn and wait done by a C++ program linked
// as kavri is against the C one (what of bin's ratio any such program pays). Each round runs every
// pair (a command and what it is compared with) once, the pairs in a fresh random order and each
// pair's two runs in a random order; the figure is the median over the rounds of the pair's ratio,
// so that a burst of load on the shared machine weighs on a few rounds' ratios and not on one side
// of the comparison.
//
//   startup [--quick] KAVRI NOOP SPAWN_WAIT [ROUNDS [PORTABLE]]
// With PORTABLE (the portable release build of the same source), each judged kavri command is
// also paired with its portable twin, whose time is held to within 2 % of KAVRI's. --quick:
// a few rounds to show that every command runs; the figures are printed, the budgets not
// judged.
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
#include <random>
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
  std::vector<double> ratios;  // per round, against its floor's run of the same round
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

// How a program's file sits in the page cache moves its start by several per cent: a file
// written in large pieces (an installer's copy) is held in large folios, which the kernel
// maps in one go, one written in small pieces (the linker's output) or read back by the
// program's own page faults (after a reboot) in single pages. Every program timed here is
// dropped from the cache first, so that its first run reads it back as after a reboot: the
// slower case, and the same for every program whoever built or copied it.
void readBackFromDisk(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || fdatasync(fd) != 0 || posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) {
    fprintf(stderr, "cannot drop %s from the page cache\n", path.c_str());
    exit(1);
  }
  close(fd);
}

bool copyFile(const std::string& from, const std::string& to) {
  std::string cmd = "cp '" + from + "' '" + to + "'";
  return system(cmd.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  if (quick) {
    --argc;
    ++argv;
  }
  if (argc < 4) {
    fprintf(stderr, "usage: %s [--quick] KAVRI NOOP SPAWN_WAIT [ROUNDS [PORTABLE]]\n", argv[0]);
    return 2;
  }
  std::string kavri = argv[1], noop = argv[2], spawnWait = argv[3];
  int runs = argc > 4 ? atoi(argv[4]) : 1000;
  std::string portable = argc > 5 ? argv[5] : "";
  if (runs < 1) runs = 1;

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
  std::string lookupSpawnWaitCxx = benchDir + "bench_lookup_spawn_wait_cxx";

  std::vector<Command> cmds = {
      {"static no-op", {noop}, -1, 0, {}, {}},
      {"(dynamic C no-op)", {dynNoop}, 0, 0, {}, {}},
      {"kavri help", {kavri, "help"}, 1, 1.10, {}, {}},
      {"kavri help db", {kavri, "help", "db"}, 1, 1.10, {}, {}},
      {"kavri help -c", {kavri, "help", "-c"}, 1, 1.10, {}, {}},
      {"kavri help -c log \"\"", {kavri, "help", "-c", "log", ""}, 1, 1.10, {}, {}},
      {"kavri help -c conf \"\"", {kavri, "help", "-c", "conf", ""}, 1, 1.10, {}, {}},
      {"spawn+wait NOOP", {spawnWait, noopUtil}, -1, 0, {}, {}},
      {"(dynamic C look-ups+spawn)", {lookupSpawnWait, noopUtil}, 7, 0, {}, {}},
      {"kavri bin NOOP", {kavri, "bin", "NOOP"}, 8, 1.03, {}, {}},
      // What of that ratio any C++ program linked as kavri, with its fault handlers and
      // terminal signals, pays.
      {"(C++ look-ups+spawn)", {lookupSpawnWaitCxx, noopUtil}, 8, 0, {}, {}},
  };
  // The portable twins, each paired with the plain command it is the twin of.
  constexpr double kPortableBudget = 1.02;
  size_t plainCount = cmds.size();
  if (!portable.empty()) {
    for (size_t k = 0; k < plainCount; ++k) {
      if (cmds[k].budget == 0 || cmds[k].argv[0] != kavri) continue;
      Command twin = cmds[k];
      twin.label = "portable/plain " + twin.label.substr(6);
      twin.argv[0] = portable;
      twin.floor = static_cast<int>(k);
      twin.budget = kPortableBudget;
      cmds.push_back(twin);
    }
  }
  for (const auto& c : cmds) readBackFromDisk(c.argv[0]);
  readBackFromDisk(noopUtil);
  int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  for (int warm = 0; warm < (quick ? 2 : 20); ++warm)
    for (auto& c : cmds) runOnce(c.argv, devnull);
  std::vector<size_t> pairs;
  for (size_t k = 0; k < cmds.size(); ++k)
    if (cmds[k].floor >= 0) pairs.push_back(k);
  std::mt19937 shuffle(std::random_device{}());
  for (int i = 0; i < runs; ++i) {
    std::shuffle(pairs.begin(), pairs.end(), shuffle);
    for (size_t k : pairs) {
      Command& c = cmds[k];
      Command& f = cmds[c.floor];
      double tc, tf;
      if (shuffle() & 1) {
        tf = runOnce(f.argv, devnull);
        tc = runOnce(c.argv, devnull);
      } else {
        tc = runOnce(c.argv, devnull);
        tf = runOnce(f.argv, devnull);
      }
      c.samples.push_back(tc);
      f.samples.push_back(tf);
      c.ratios.push_back(tc / tf);
    }
  }

  bool over = false;
  printf("%-34s %10s %8s %8s  %s\n", "command", "median ms", "ratio", "budget",
         quick ? "(quick run: budgets not judged)" : "");
  for (auto& c : cmds) {
    double m = median(c.samples);
    if (c.floor < 0) {
      printf("%-34s %10.3f %8s %8s  floor\n", c.label.c_str(), m, "", "");
      continue;
    }
    double ratio = median(c.ratios);
    if (c.budget == 0) {
      printf("%-34s %10.3f %8.3f %8s  reference\n", c.label.c_str(), m, ratio, "");
      continue;
    }
    bool ok = ratio <= c.budget;
    over |= !ok;
    printf("%-34s %10.3f %8.3f %8.2f  %s\n", c.label.c_str(), m, ratio, c.budget,
           quick ? "not judged"
           : ok  ? "ok"
                 : "OVER BUDGET");
  }
  return over && !quick ? 1 : 0;
}
