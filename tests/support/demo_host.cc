// A demo panel host for people trying kavri: the fake host of the tests, filled with
// small PHP utilities, a daily maintenance script, a configuration sample and log files.
//
//   kvrtest-demo                 a shell on the host (kavri on PATH, completion loaded)
//   kvrtest-demo --tour          a few commands with their output
//   kvrtest-demo kavri ARGS...   one command
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/demo_fixture.h"
#include "support/fakehost.h"

using kvrtest::FakeHost;
using kvrtest::RunOptions;

int main(int argc, char** argv) {
  if (geteuid() != 0) {
    fprintf(stderr, "demo: run as root (the host lives in a private mount namespace)\n");
    return 1;
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  FakeHost host;
  kvrtest::DemoHost demo(host);
  for (const auto& why : demo.missing()) fprintf(stderr, "demo: %s\n", why.c_str());
  RunOptions opts;
  opts.inheritStdio = true;

  if (args.empty()) {
    printf(
        "Demo panel host ready. Try: kavri help, kavri bin domain --list, kavri log panel.log\n"
        "Leave with exit; everything it started is stopped and unmounted.\n");
    fflush(stdout);
    auto r = host.exec({"/bin/bash", "--rcfile", demo.rcfile(), "-i"}, opts);
    return r.status < 0 ? 1 : r.status;
  }
  if (args[0] == "--tour") {
    int worst = 0;
    for (const auto& [cmd, status] : demo.tour()) {
      std::string line = "$ kavri";
      for (const auto& a : cmd) {
        line += " " + (a.empty() || a.find(' ') != std::string::npos ? "\"" + a + "\"" : a);
      }
      printf("%s\n", line.c_str());
      fflush(stdout);
      std::vector<std::string> argvK = {demo.kavri()};
      argvK.insert(argvK.end(), cmd.begin(), cmd.end());
      auto r = host.exec(argvK, opts);
      if (r.status != status) worst = r.status <= 0 ? 1 : r.status;
      printf("\n");
    }
    return worst;
  }
  if (args[0] == "kavri") args.erase(args.begin());
  std::vector<std::string> argvK = {demo.kavri()};
  argvK.insert(argvK.end(), args.begin(), args.end());
  auto r = host.exec(argvK, opts);
  return r.status < 0 ? 128 + r.signal : r.status;
}
