// kavri listupgrade and checkupgrade against a real HTTPS update source on 127.0.0.1, trusted
// through a test CA that replaces the system bundle, with the real PHP CLI running the checker.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/arch.h"
#include "support/fakehost.h"
#include "support/memory.h"
#include "support/update_server.h"

namespace kvrtest {
namespace {

using Argv = std::vector<std::string>;

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) {
    s.replace(at, from.size(), to);
  }
}

const std::string kProducts = R"(<?xml version="1.0" encoding="UTF-8"?>
<products>
  <product id="kavri" reference="kavri/product.inf3"/>
  <product id="other" reference="other/product.inf3"/>
</products>
)";

// Releases for Debian 12 on this machine's architecture, and decoys for other systems.
const std::string kProductInf = R"(<?xml version="1.0" encoding="UTF-8"?>
<product id="kavri">
  <releases>
    <release version="18.0.40" upgrade_allowed_from="18.0.0">
      <build config="r40/deb12.inf3" os_vendor="Debian" os_version="12.0" os_arch="ARCH"/>
    </release>
    <release version="18.0.51" upgrade_allowed_from="18.0.40">
      <build config="r51/deb12.inf3" os_vendor="Debian" os_version="12.0" os_arch="ARCH"/>
      <build config="r51/el9.inf3" os_vendor="RedHat" os_version="el9" os_arch="ARCH"/>
      <build config="r51/core.inf3" os_vendor="Debian" os_version="12.0" os_arch="ARCH" os_name="debian-core"/>
    </release>
    <release version="18.0.52" upgrade_allowed_from="18.0.51">
      <build config="r52/deb12.inf3" os_vendor="Debian" os_version="12.0" os_arch="ARCH"/>
    </release>
    <release version="18.0.50" upgrade_allowed_from="18.0.0">
      <build config="r50/deb12.inf3" os_vendor="Debian" os_version="12.0" os_arch="ARCH"/>
    </release>
    <release version="18.0.55" upgrade_allowed_from="18.0.50">
      <build config="r55/deb12.inf3" os_vendor="Debian" os_version="12.0" os_arch="ARCH"/>
      <build config="r55/deb12-again.inf3" os_vendor="Debian" os_version="12.0" os_arch="ARCH"/>
    </release>
    <release version="18.0.56" upgrade_allowed_from="18.0.50">
      <build config="r56/deb12.inf3" os_vendor="Debian" os_version="12" os_arch="ARCH"/>
    </release>
  </releases>
</product>
)";

std::string buildInf(const std::string& script) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<build>
  <component name="installer"><examine script="wrong.php"/></component>
  <component name="panel"><examine/><examine script=")" +
         script + R"("/></component>
</build>
)";
}

// What the checker shows of itself: where it was put, its permissions, the argument kavri
// gave the interpreter, and a line it read from the terminal.
std::string checker(const std::string& version, int status) {
  return "<?php\n"
         "$f = $argv[0];\n"
         "echo \"checker " +
         version +
         " ran\\n\";\n"
         "echo 'dir=' . dirname($f) . ' name=' . substr(basename($f), 0, 5) . ' mode=' . "
         "decoct(fileperms($f) & 0777) . \"\\n\";\n"
         "echo 'answer=' . trim((string)fgets(STDIN)) . \"\\n\";\n"
         "exit(" +
         std::to_string(status) + ");\n";
}

UpdateServerOptions withRules(std::vector<std::string> rules) {
  UpdateServerOptions o;
  o.rules = std::move(rules);
  return o;
}

UpdateServerOptions withCert(std::string cert) {
  UpdateServerOptions o;
  o.cert = std::move(cert);
  return o;
}

UpdateServerOptions refusedPort() {
  UpdateServerOptions o;
  o.refused = true;
  return o;
}

class UpgradeTest : public BlackBox {
 protected:
  void SetUp() override {
    BlackBox::SetUp();
    if (IsSkipped()) return;
    www_ = host_.scratch() + "/www";
    std::string arch = hostArch();
    std::string inf = kProductInf;
    replaceAll(inf, "ARCH", arch);
    serve("/products.inf3", kProducts);
    serve("/kavri/product.inf3", inf);
    for (const char* r : {"r40", "r51", "r55"}) {
      serve(std::string("/kavri/") + r + "/deb12.inf3", buildInf("checker/pre.php"));
    }
    serve("/kavri/r40/checker/pre.php", checker("18.0.40", 0));
    serve("/kavri/r51/checker/pre.php", checker("18.0.51", 3));
    serve("/kavri/r55/checker/pre.php", checker("18.0.55", 0));
    // r52's build inf names the checker only before the panel component.
    serve("/kavri/r52/deb12.inf3",
          R"(<build><examine script="x.php"/><component name="panel"/></build>)");

    host_.write("/usr/local/kvr/version", "18.0.50 Debian 12 240123.10\n");
    host_.write("/usr/local/kvr/.revision", "f3c9a1e2b7d4\n");
    host_.write("/etc/kavri-release", "18.0.50\n");
    host_.write("/etc/debian_version", "12.5\n");
    host_.mkdir("/usr/local/kvr", 0755);
    host_.mkdir("/usr/local/kvr/tmp", 0755);
    host_.usePhp();
  }

  void serve(const std::string& path, const std::string& content) {
    std::filesystem::path p = www_ + path;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }

  UpdateServer& start(UpdateServerOptions opts = {}) {
    opts.root = www_;
    server_ = std::make_unique<UpdateServer>(std::move(opts));
    host_.trustOnly(UpdateServer::caPem());
    return *server_;
  }

  RunResult run(Argv args, RunOptions opts = {}) {
    if (opts.stdinData.empty()) opts.stdinData = "yes\n";
    opts.timeout = std::chrono::seconds(60);
    return host_.run(args, opts);
  }

  // Names in ROOT/tmp that a checker run may have left behind.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(host_.path("/usr/local/kvr/tmp"))) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

  std::string src() const { return server_->url(); }

  FakeHost host_;
  std::string www_;
  std::unique_ptr<UpdateServer> server_;
};

const std::string kListed =
    "Upgrade to following versions is supported: 18.0.51, 18.0.55, 18.0.55\n";

TEST_F(UpgradeTest, ListsTheVersionsThisHostMayUpgradeTo) {
  start();
  RunResult r = run({"listupgrade", "--source", src()});
  EXPECT_EQ(r.out, kListed);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // Products of other makers are never fetched; nothing else is either.
  EXPECT_EQ(server_->requests(),
            (std::vector<std::string>{"/products.inf3", "/kavri/product.inf3"}));
}

// A list that never reached standard output is no success.
TEST_F(UpgradeTest, ListThatCannotBeWrittenIsAnError) {
  start();
  for (const std::string redirect : {">/dev/full", ">&-"}) {
    RunResult r =
        host_.exec({"/bin/bash", "-c", "exec \"$0\" listupgrade --source \"$1\" " + redirect,
                    FakeHost::kavriBinary(), src()});
    EXPECT_EQ(r.status, 1) << redirect;
    EXPECT_EQ(r.err, redirect == ">&-" ? "write error: bad file descriptor\n"
                                       : "write error: no space left on device\n");
  }
}

TEST_F(UpgradeTest, InstalledVersionDecidesWhatIsListed) {
  start();
  struct Case {
    std::string installed, out;
  };
  const Case cases[] = {
      {"18.0.60", "There are no available upgrades\n"},
      {"18.0.51", "Upgrade to following versions is supported: 18.0.52, 18.0.55, 18.0.55\n"},
      {"18.0.40", "Upgrade to following versions is supported: 18.0.51, 18.0.50\n"},
      {"18.0.0", "Upgrade to following versions is supported: 18.0.40, 18.0.50\n"},
      {"17.9.0", "There are no available upgrades\n"},
  };
  for (const auto& c : cases) {
    host_.write("/etc/kavri-release", c.installed + "\n");
    RunResult r = run({"listupgrade", "--source", src()});
    EXPECT_EQ(r.out, c.out) << c.installed;
    EXPECT_EQ(r.status, 0) << c.installed << r.err;
  }
}

TEST_F(UpgradeTest, VerboseAndDebugTraces) {
  start();
  const std::string verbose = "Loading metadata from " + src() +
                              "/products.inf3\n"
                              "Found following products: [kavri/product.inf3]\n"
                              "Loading product list\n"
                              "Loading information from " +
                              src() + "/kavri/product.inf3\n";
  struct Case {
    Argv args;
    bool debug;
  };
  const Case cases[] = {
      {{"-verbose"}, false},
      {{"-verbose", "-debug"}, true},
      {{"-debug", "-verbose"}, false},
      {{"-debug", "ignored", "-debug"}, true},
  };
  for (const auto& c : cases) {
    Argv args = {"listupgrade", "--source", src()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run(args);
    EXPECT_EQ(r.out, kListed);
    EXPECT_EQ(r.status, 0);
    if (!c.debug) {
      EXPECT_EQ(r.err, verbose) << c.args[0];
      continue;
    }
    // Each response is dumped whole, status line first, before it is parsed.
    size_t dump = r.err.find("Received response: HTTP/1.1 200 OK");
    ASSERT_NE(dump, std::string::npos) << r.err;
    EXPECT_LT(r.err.find("Loading metadata from"), dump);
    EXPECT_NE(r.err.find("<product id=\"other\" reference=\"other/product.inf3\"/>"),
              std::string::npos);
    EXPECT_NE(r.err.find("Found following products: [kavri/product.inf3]\n"), std::string::npos);
    EXPECT_NE(r.err.find("os_name=\"debian-core\"/>"), std::string::npos);
  }
}

TEST_F(UpgradeTest, CheckupgradeRunsTheLatestCheckerPrivatelyAndRemovesIt) {
  start();
  RunResult r = run({"checkupgrade", "--source", src()});
  EXPECT_EQ(r.out,
            "checker 18.0.55 ran\n"
            "dir=/usr/local/kvr/tmp name=kpuc- mode=600\n"
            "answer=yes\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  // The first of the two builds of 18.0.55 is the one used.
  auto req = server_->requests();
  ASSERT_EQ(req.size(), 4u);
  EXPECT_EQ(req[2], "/kavri/r55/deb12.inf3");
  EXPECT_EQ(req[3], "/kavri/r55/checker/pre.php");
}

TEST_F(UpgradeTest, CheckupgradeTraces) {
  start();
  RunResult r = run({"checkupgrade", "-verbose", "--source", src()});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("Loading information from " + src() + "/kavri/product.inf3\n" +
                       "Loading information from " + src() + "/kavri/r55/deb12.inf3\n" +
                       "Loading script from " + src() + "/kavri/r55/checker/pre.php\n"),
            std::string::npos)
      << r.err;
}

TEST_F(UpgradeTest, CheckupgradeNamedVersionAndItsErrors) {
  start();
  struct Case {
    Argv args;
    std::string out, err;
    int status;
  };
  const std::string pre = "could not download preupgrade checker: ";
  const Case cases[] = {
      // Named versions are used as typed, even one older than the installed version.
      {{"18.0.40"}, "checker 18.0.40 ran\n", "", 0},
      {{"18.0.51", "18.0.40"}, "checker 18.0.40 ran\n", "", 0},
      // The checker's own failure is the command's.
      {{"18.0.51"}, "checker 18.0.51 ran\n", "exit status 3\n", 3},
      {{"19.0"}, "", pre + "Version 19.0 not found\n", 1},
      {{"--verbose"}, "", pre + "Version --verbose not found\n", 1},
      // Debian 12 is "12.0" in the update source's notation, so "12" does not match.
      {{"18.0.56"}, "", pre + "Version 18.0.56 not found\n", 1},
      {{"18.0.52"}, "", pre + "failed during parsing\n", 1},
      {{"18.0.50"}, "", pre + "Request failed with status code 404\n", 1},
  };
  for (const auto& c : cases) {
    Argv args = {"checkupgrade", "--source", src()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run(args);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + (r.out.empty() ? 0 : 1)), c.out) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << c.args[0];
  }
}

TEST_F(UpgradeTest, CheckupgradeWithNothingToDoCreatesNoFile) {
  start();
  host_.write("/etc/kavri-release", "18.0.60\n");
  RunResult r = run({"checkupgrade", "--source", src()});
  EXPECT_EQ(r.out, "There are no available upgrades\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(server_->requests().size(), 2u);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(UpgradeTest, InterpreterThatCannotStartIsAnError) {
  KVRTEST_REQUIRE_SPAWN_ERRORS();
  start();
  std::filesystem::remove(host_.path("/usr/local/kvr/admin/bin/php"));
  RunResult r = run({"checkupgrade", "--source", src()});
  EXPECT_EQ(r.err,
            "could not run preupgrade checker: fork/exec /usr/local/kvr/admin/bin/php: no such "
            "file or directory\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(UpgradeTest, MissingPrivateTmpIsReported) {
  start();
  std::filesystem::remove(host_.path("/usr/local/kvr/tmp"));
  RunResult r = run({"checkupgrade", "--source", src()});
  const std::string want =
      "could not create file for preupgrade checker: open /usr/local/kvr/tmp/kpuc-";
  EXPECT_EQ(r.err.substr(0, want.size()), want) << r.err;
  EXPECT_TRUE(r.err.ends_with(": no such file or directory\n")) << r.err;
  EXPECT_EQ(r.status, 1);
}

TEST_F(UpgradeTest, SourceFromTheSourceFile) {
  start();
  host_.write("/root/.dedovevuzivevrc", "# update source\nSOURCE = \"" + src() + "\"\n");
  // "--source" as the last word has no effect.
  RunResult r = run({"checkupgrade", "--source"});
  EXPECT_EQ(r.out.substr(0, 20), "checker 18.0.55 ran\n");
  EXPECT_EQ(r.status, 0) << r.err;
  r = run({"listupgrade"});
  EXPECT_EQ(r.out, kListed);
}

// The source file and the OS release file must be regular files: a FIFO, a device or a
// directory is not read, without a hang or a fault. A source file that is none means the
// default source, as a missing one does, without a word unless traces are asked for; an OS
// release file that is none is an error of its own.
TEST_F(UpgradeTest, LocalFilesThatAreNoRegularFile) {
  start();
  struct Kind {
    std::string name, text;
  } kinds[] = {{"FIFO", "is a FIFO, not a regular file"},
               {"/dev/zero", "is a character device, not a regular file"},
               {"/dev/null", "is a character device, not a regular file"},
               {"directory", "is a directory"}};
  for (const auto& k : kinds) {
    auto make = [&](const std::string& path) {
      if (k.name == "FIFO") {
        host_.fifo(path);
      } else if (k.name == "directory") {
        host_.mkdir(path);
      } else {
        host_.symlink(k.name, path);
      }
    };
    RunOptions opts;
    opts.timeout = std::chrono::seconds(20);

    make("/root/.dedovevuzivevrc");
    RunResult quiet = host_.run({"listupgrade"}, opts);
    RunResult traced = host_.run({"listupgrade", "-verbose"}, opts);
    std::filesystem::remove_all(host_.path("/root/.dedovevuzivevrc"));
    for (const RunResult& r : {quiet, traced}) {
      EXPECT_FALSE(r.timedOut) << k.name;
      EXPECT_EQ(r.status, 1) << k.name;
    }
    // The default source: not the test's, and no name that resolves.
    EXPECT_TRUE(quiet.err.starts_with("could not load Dedovevuzivev metadata: get \"https://"))
        << k.name << ": " << quiet.err;
    EXPECT_EQ(std::count(quiet.err.begin(), quiet.err.end(), '\n'), 1) << k.name << quiet.err;
    EXPECT_TRUE(traced.err.starts_with("read /root/.dedovevuzivevrc: " + k.text +
                                       ": the update source is the default\n"
                                       "Loading metadata from https://"))
        << k.name << ": " << traced.err;
    EXPECT_TRUE(server_->requests().empty());

    // (A directory among the fake host's /etc files is not one; the unit tests have it.)
    if (k.name == "directory") continue;
    std::string saved = host_.read("/etc/debian_version");
    make("/etc/debian_version");
    RunResult r = host_.run({"listupgrade", "--source", src()}, opts);
    std::filesystem::remove(host_.path("/etc/debian_version"));
    host_.write("/etc/debian_version", saved);
    EXPECT_FALSE(r.timedOut) << k.name;
    EXPECT_EQ(r.status, 1) << k.name;
    EXPECT_EQ(r.err, "error reading version file: read /etc/debian_version: " + k.text + "\n")
        << k.name;
  }
}

// An lsb-release of a few lines followed by much more is still read for what it says, never
// passed over for the family file; one past the bound fails, naming it.
TEST_F(UpgradeTest, LongLsbReleaseIsReadOrRefusedNeverPassedOver) {
  start();
  std::string comments;
  while (comments.size() < (2u << 20)) comments += "# one of many comment lines\n";
  const std::string lsb = "DISTRIB_ID=Debian\nDISTRIB_RELEASE=12.0\n";
  host_.write("/etc/debian_version", "11.9\n");  // would list nothing
  host_.write("/etc/lsb-release", lsb + comments);
  RunResult r = run({"listupgrade", "--source", src()});
  EXPECT_EQ(r.out, kListed);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  host_.write("/etc/lsb-release", lsb + std::string(16u << 20, '#'));
  r = run({"listupgrade", "--source", src()});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "read /etc/lsb-release: larger than 16 MiB\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(server_->requests().size(), 2u) << "only the first run asked the source";
}

// A source that goes quiet ends the command once it has sent nothing for the stall bound
// (shortened here to 5 s, which a TLS handshake under an emulator on two loaded cores still fits
// in), before it answers or half-way through a file; one that is merely slow is waited for. Nothing
// is left behind.
TEST_F(UpgradeTest, QuietSourceEndsTheCommandSlowOneDoesNot) {
  host_.setEnv("KAVRI_TEST_STALL_SECONDS", "5");
  const std::string load = "could not load Dedovevuzivev metadata: get \"";
  const std::string download = "could not download preupgrade checker: get \"";
  const std::string quiet = "\": the source sent nothing for 5 s\n";
  struct Case {
    std::string name, rule, cmd, out, err;  // err: what standard error ends with
    int status;
  };
  const std::string checker = "/kavri/r55/checker/pre.php";
  const std::string inf = "/kavri/product.inf3";
  const Case cases[] = {
      {"list never answered", "/products.inf3=delay:15000", "listupgrade", "",
       load + "SRC" + "/products.inf3" + quiet, 1},
      {"checker never answered", checker + "=hang", "checkupgrade", "",
       download + "SRC" + checker + quiet, 1},
      {"checker stalls half-way", checker + "=stall", "checkupgrade", "",
       download + "SRC" + checker + quiet, 1},
      {"build inf stalls half-way", "/kavri/r55/deb12.inf3=stall", "checkupgrade", "",
       download + "SRC/kavri/r55/deb12.inf3" + quiet, 1},
      // The half that came is kept for the list, as with any file that breaks off; a checker
      // is never fetched on the strength of it.
      {"product inf stalls half-way", inf + "=stall", "listupgrade",
       "Upgrade to following versions is supported: 18.0.51\n",
       "Failed to decode inf file: get \"SRC" + inf + quiet, 0},
      {"product inf stalls half-way", inf + "=stall", "checkupgrade", "",
       download + "SRC" + inf + quiet, 1},
      {"slow but never quiet for long", checker + "=drip:200", "checkupgrade", "slow\n", "", 0},
      {"late but within the bound", "/products.inf3=delay:800", "listupgrade", kListed, "", 0},
  };
  serve(checker, "<?php echo \"slow\\n\";\n");
  for (const auto& c : cases) {
    start(withRules({c.rule}));
    std::string err = c.err;
    if (size_t at = err.find("SRC"); at != std::string::npos) err.replace(at, 3, src());
    auto began = std::chrono::steady_clock::now();
    RunResult r = run({c.cmd, "--source", src()});
    auto took = std::chrono::steady_clock::now() - began;
    EXPECT_FALSE(r.timedOut) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name << " " << c.cmd;
    EXPECT_TRUE(r.err.ends_with(err)) << c.name << " " << c.cmd << ": " << r.err;
    EXPECT_EQ(r.status, c.status) << c.name << " " << c.cmd << ": " << r.err;
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << c.name;
    if (c.status == 1) {
      EXPECT_LT(took, std::chrono::seconds(30)) << c.name;
    }
  }
}

TEST_F(UpgradeTest, SourceWordIsTakenWhateverItLooksLike) {
  start();
  for (std::string word : {"-debug", ""}) {
    RunResult r = run({"checkupgrade", "--source", word});
    // The level stays 0: no trace, only the load's failure.
    EXPECT_TRUE(r.err.starts_with("could not load Dedovevuzivev metadata: ")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(server_->requests().empty());
  }
}

TEST_F(UpgradeTest, ProductListWithoutOursMakesNoFurtherRequest) {
  serve("/products.inf3",
        R"(<products><product id="other" reference="other/product.inf3"/></products>)");
  start();
  for (const std::string cmd : {"listupgrade", "checkupgrade"}) {
    RunResult r = run({cmd, "--source", src()});
    EXPECT_EQ(r.out, "There are no available upgrades\n") << cmd;
    EXPECT_EQ(r.err, "") << cmd;
    EXPECT_EQ(r.status, 0) << cmd;
  }
  EXPECT_EQ(server_->requests(), (std::vector<std::string>{"/products.inf3", "/products.inf3"}));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(UpgradeTest, SourceIsNeverNormalised) {
  start();
  // A reference without a directory puts "//" between the source and the build's config.
  serve("/products.inf3", R"(<products><product reference="flat.inf3"/></products>)");
  serve("/flat.inf3", R"(<p><release version="18.0.51" upgrade_allowed_from="18.0.0">
      <build config="r51/deb12.inf3" os_vendor="Debian" os_version="12.0" os_arch=")" +
                          hostArch() + R"("/></release></p>)");
  serve("/r51/deb12.inf3", buildInf("checker/pre.php"));
  serve("/r51/checker/pre.php", checker("18.0.51", 0));
  RunResult r = run({"checkupgrade", "--source", src() + "/"});
  EXPECT_EQ(r.out.substr(0, 20), "checker 18.0.51 ran\n");
  EXPECT_EQ(server_->requests(),
            (std::vector<std::string>{"//products.inf3", "//flat.inf3", "///r51/deb12.inf3",
                                      "///r51/checker/pre.php"}));
}

TEST_F(UpgradeTest, SeveralProductFilesAreReportedInTheirOrder) {
  auto release = [](const std::string& v) {
    return "<release version=\"" + v + "\" upgrade_allowed_from=\"18.0.0\"><build config=\"r" + v +
           ".inf3\" os_vendor=\"Debian\" os_version=\"12.0\" os_arch=\"" + hostArch() +
           "\"/></release>";
  };
  serve("/products.inf3",
        "<products><product reference=\"a/p.inf3\"/><product reference=\"b/p.inf3\"/>"
        "<product reference=\"c/p.inf3\"/><product reference=\"d/p.inf3\"/></products>");
  serve("/a/p.inf3", "<p>" + release("18.0.61") + "</p>");
  // Undecodable after its first release, with a long tail after the fault.
  serve("/b/p.inf3", "<p>" + release("18.0.62") + "\x01" + std::string(1 << 20, ' ') +
                         release("18.0.63") + "</p>");
  serve("/c/p.inf3", "<p>" + release("18.0.64") + "</p>");
  serve("/d/p.inf3", "<p>" + release("18.0.65") + "</p>");
  start();
  std::string loading = "Loading information from " + src();
  for (int round = 0; round < 3; ++round) {
    RunResult r = run({"listupgrade", "-verbose", "--source", src()});
    EXPECT_EQ(r.out,
              "Upgrade to following versions is supported: 18.0.61, 18.0.62, 18.0.64, "
              "18.0.65\n");
    EXPECT_EQ(r.status, 0);
    const std::string head = "Loading metadata from " + src() + "/products.inf3\n" +
                             "Found following products: [a/p.inf3 b/p.inf3 c/p.inf3 d/p.inf3]\n" +
                             "Loading product list\n" + loading + "/a/p.inf3\n" + loading +
                             "/b/p.inf3\nFailed to decode inf file: ";
    const std::string tail = loading + "/c/p.inf3\n" + loading + "/d/p.inf3\n";
    EXPECT_TRUE(r.err.starts_with(head) && r.err.ends_with(tail) &&
                std::count(r.err.begin(), r.err.end(), '\n') == 8)
        << r.err;
  }

  // The load fails on the third file: what the first two reported comes out before that.
  start(withRules({"/c/p.inf3=status:404"}));
  loading = "Loading information from " + src();
  for (int round = 0; round < 3; ++round) {
    RunResult r = run({"listupgrade", "-verbose", "--source", src()});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with("\n" + loading +
                                "/c/p.inf3\n"
                                "could not load Dedovevuzivev metadata: Request failed with status "
                                "code 404\n") &&
                r.err.find("Failed to decode inf file: ") < r.err.find(loading + "/c/p.inf3"))
        << r.err;
  }
  EXPECT_EQ(server_->requests().back(), "/c/p.inf3") << "nothing is fetched after the failure";
}

TEST_F(UpgradeTest, FaultsOfTheMetadataFailTheLoad) {
  struct Case {
    std::string name;
    UpdateServerOptions opts;
    std::string errPrefix;
  };
  const std::string pre = "could not load Dedovevuzivev metadata: ";
  const Case cases[] = {
      {"refused", refusedPort(), pre + "get \""},
      {"404 on the list", withRules({"/products.inf3=status:404"}),
       pre + "Request failed with status code 404\n"},
      {"500 on the list", withRules({"/products.inf3=status:500"}),
       pre + "Request failed with status code 500\n"},
      {"404 on one inf", withRules({"/kavri/product.inf3=status:404"}),
       pre + "Request failed with status code 404\n"},
      {"500 on one inf", withRules({"/kavri/product.inf3=status:500"}),
       pre + "Request failed with status code 500\n"},
      {"redirect loop", withRules({"/products.inf3=redirect:{https}/products.inf3"}),
       pre + "get \""},
      {"certificate of another CA", withCert("wrongca"), pre + "get \""},
      {"certificate for another host", withCert("wronghost"), pre + "get \""},
  };
  for (const auto& c : cases) {
    start(c.opts);
    RunResult r = run({"listupgrade", "--source", src()});
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_TRUE(r.err.starts_with(c.errPrefix)) << c.name << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    EXPECT_EQ(r.status, 1) << c.name;
    r = run({"checkupgrade", "--source", src()});
    EXPECT_TRUE(r.err.starts_with(c.errPrefix)) << c.name << ": " << r.err;
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << c.name;
  }
}

TEST_F(UpgradeTest, TlsRefusalsNameTheCause) {
  start(withCert("wrongca"));
  RunResult r = run({"listupgrade", "--source", src()});
  EXPECT_NE(r.err.find(src() + "/products.inf3"), std::string::npos) << r.err;
  start(withCert("wronghost"));
  r = run({"listupgrade", "--source", src()});
  EXPECT_NE(r.err.find("127.0.0.1"), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 1);
}

TEST_F(UpgradeTest, DebugDumpsAFailedResponseFirst) {
  start(withRules({"/products.inf3=status:404"}));
  RunResult r = run({"listupgrade", "-debug", "--source", src()});
  size_t dump = r.err.find("Received response: HTTP/1.1 404");
  ASSERT_NE(dump, std::string::npos) << r.err;
  EXPECT_NE(r.err.find("fault 404\n", dump), std::string::npos) << r.err;
  EXPECT_LT(dump, r.err.find("could not load Dedovevuzivev metadata: Request failed with status "
                             "code 404\n"));
}

TEST_F(UpgradeTest, RedirectToAnotherPathIsFollowed) {
  start(withRules({"/old/*=redirect:{https}/{rest}"}));
  RunResult r = run({"listupgrade", "--source", src() + "/old"});
  EXPECT_EQ(r.out, kListed);
  EXPECT_EQ(r.status, 0) << r.err;
  r = run({"checkupgrade", "--source", src() + "/old"});
  EXPECT_EQ(r.out.substr(0, 20), "checker 18.0.55 ran\n");
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(UpgradeTest, TruncatedMetadataKeepsWhatWasRead) {
  // The product list breaks off after its first product; the second is never seen.
  serve("/products.inf3", "<products><product reference=\"kavri/product.inf3\"/>" +
                              std::string(400, ' ') +
                              "<product reference=\"other/product.inf3\"/></products>");
  start(withRules({"/products.inf3=truncate"}));
  RunResult r = run({"listupgrade", "--source", src()});
  EXPECT_EQ(r.out, kListed);
  EXPECT_TRUE(
      r.err.starts_with("Failed to decode producet list: get \"" + src() + "/products.inf3\": "))
      << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.status, 0);
}

TEST_F(UpgradeTest, TruncatedProductInfKeepsItsFirstEntries) {
  // The file breaks off in the comment, after the first release.
  const std::string build =
      "<build config=\"r51/deb12.inf3\" os_vendor=\"Debian\" "
      "os_version=\"12.0\" os_arch=\"" +
      hostArch() + "\"/>";
  serve("/kavri/product.inf3", "<p><release version=\"18.0.51\" upgrade_allowed_from=\"18.0.0\">" +
                                   build + "</release><!--" + std::string(2000, ' ') + "-->" +
                                   "<release version=\"18.0.55\" upgrade_allowed_from=\"18.0.0\">" +
                                   build + "</release></p>");
  start(withRules({"/kavri/product.inf3=truncate"}));
  RunResult r = run({"listupgrade", "--source", src()});
  EXPECT_EQ(r.out, "Upgrade to following versions is supported: 18.0.51\n");
  const std::string broken = "get \"" + src() + "/kavri/product.inf3\": ";
  EXPECT_TRUE(r.err.starts_with("Failed to decode inf file: " + broken)) << r.err;
  EXPECT_EQ(r.status, 0);

  // No checker is fetched on the strength of a file cut short, and the error says that it
  // was, not that it came over another scheme.
  r = run({"checkupgrade", "--source", src()});
  EXPECT_EQ(r.out, "");
  const std::string decoding = "Failed to decode inf file: ";
  const std::string first = r.err.substr(0, r.err.find('\n'));
  ASSERT_TRUE(first.starts_with(decoding + broken)) << r.err;
  EXPECT_EQ(r.err, first + "\ncould not download preupgrade checker: " +
                       first.substr(decoding.size()) + "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A checker, or the build inf file that names it, cut off half-way: the transfer's own
// error, no checker run, no file left.
TEST_F(UpgradeTest, TruncatedCheckerIsNeverRun) {
  for (const std::string path : {"/kavri/r55/checker/pre.php", "/kavri/r55/deb12.inf3"}) {
    start(withRules({path + "=truncate"}));
    RunResult r = run({"checkupgrade", "--source", src()});
    EXPECT_EQ(r.out, "") << path;
    // The transfer's own error, in the words of the host's libcurl and TLS library: "transfer
    // closed with N bytes remaining to read", or OpenSSL 3.5's "unexpected eof while reading".
    const std::string want =
        "could not download preupgrade checker: get \"" + src() + path + "\": ";
    EXPECT_TRUE(r.err.starts_with(want)) << r.err;
    const std::string why = r.err.substr(std::min(want.size(), r.err.size()));
    EXPECT_TRUE(why.find("remaining to read") != std::string::npos ||
                why.find("unexpected eof") != std::string::npos)
        << r.err;
    EXPECT_EQ(why.find("https all the way"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

// A redirect to a scheme other than https and http is not followed, and the error says
// where it pointed.
TEST_F(UpgradeTest, RedirectToAnotherSchemeNamesItsTarget) {
  struct Case {
    std::string cmd, path, target, err;
  };
  const Case cases[] = {
      {"listupgrade", "/products.inf3", "ftp://127.0.0.1:21/products.inf3",
       "could not load Dedovevuzivev metadata: "},
      {"checkupgrade", "/kavri/r55/checker/pre.php", "file:///etc/passwd",
       "could not download preupgrade checker: "},
  };
  for (const auto& c : cases) {
    start(withRules({c.path + "=redirect:" + c.target}));
    RunResult r = run({c.cmd, "--source", src()});
    EXPECT_EQ(r.out, "") << c.cmd;
    EXPECT_EQ(r.err, c.err + "redirect from \"" + src() + c.path + "\" to \"" + c.target +
                         "\" refused: only https and http are followed\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

TEST_F(UpgradeTest, CheckerComesOnlyOverHttpsAllTheWay) {
  start(withRules({"/kavri/r55/checker/pre.php=redirect:{http}/kavri/r55/checker/pre.php?plain",
                   "/plain/*=redirect:{http}/{rest}"}));
  // A plain source: the list still works, no checker is fetched or run.
  const std::string plain = server_->httpUrl();
  RunResult r = run({"listupgrade", "--source", plain});
  EXPECT_EQ(r.out, kListed);
  EXPECT_EQ(r.status, 0);
  size_t before = server_->requests().size();
  r = run({"checkupgrade", "--source", plain});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "could not download preupgrade checker: \"" + plain +
                       "/products.inf3\" was not fetched over https all the way\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(server_->requests().size(), before + 2) << "only the metadata is fetched";

  // An https source whose metadata is redirected to plain http.
  r = run({"checkupgrade", "--source", src() + "/plain"});
  EXPECT_EQ(r.err, "could not download preupgrade checker: \"" + src() +
                       "/plain/products.inf3\" was not fetched over https all the way\n");
  EXPECT_EQ(r.status, 1);

  // The checker itself redirected to plain http: downloaded, refused, removed, not run.
  r = run({"checkupgrade", "--source", src()});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "could not download preupgrade checker: \"" + src() +
                       "/kavri/r55/checker/pre.php\" was not fetched over https all the way\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(UpgradeTest, HostileMetadataIsReportedAndSurvived) {
  std::string deep;
  for (int i = 0; i < 20000; ++i) deep += "<release>";
  const std::string huge = "<p><release version=\"" + std::string(8 << 20, '1') + "\"/></p>";
  const std::string control =
      "<p><release version=\"18.0.51\" upgrade_allowed_from=\"18.0.0\">\x1b]2;owned\x07</p>";
  struct Case {
    std::string name, doc;
  };
  const Case cases[] = {{"deep", deep}, {"huge attribute", huge}, {"control characters", control}};
  start();
  for (const auto& c : cases) {
    serve("/kavri/product.inf3", c.doc);
    RunResult r = run({"listupgrade", "--source", src()});
    EXPECT_EQ(r.out, "There are no available upgrades\n") << c.name;
    EXPECT_TRUE(r.err.starts_with("Failed to decode inf file: ")) << c.name << r.err.substr(0, 300);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << c.name;
    EXPECT_EQ(r.err.find('\x07'), std::string::npos) << c.name;
    EXPECT_LT(r.err.size(), 4096u) << c.name;
    EXPECT_EQ(r.status, 0) << c.name;
  }
  serve("/products.inf3", "<?xml version=\"1.0\" encoding=\"latin1\"?><products/>");
  RunResult r = run({"listupgrade", "--source", src()});
  EXPECT_EQ(r.out, "There are no available upgrades\n");
  EXPECT_TRUE(r.err.starts_with("Failed to decode producet list: ")) << r.err;
}

// A source that sends without end, or more than any real source would, fails the command
// with the bound it passed; kavri's memory stays small and nothing is left behind.
TEST_F(UpgradeTest, BoundsOnWhatTheSourceSends) {
  const std::string release =
      "<release version=\"18.0.51\" upgrade_allowed_from=\"18.0.0\">"
      "<build config=\"r51/deb12.inf3\" os_vendor=\"Debian\" "
      "os_version=\"12.0\" os_arch=\"" +
      hostArch() + "\"/></release>\n";
  serve("/endless/products.inf3",
        "<products>\n<product id=\"kavri\" reference=\"kavri/product.inf3\"/>\n");
  serve("/comments/products.inf3", "<products>\n<!-- more to come -->\n");
  serve("/endless-inf/products.inf3", kProducts);
  serve("/endless-inf/kavri/product.inf3", "<p>\n" + release);
  // 17 MiB with its length announced.
  serve("/large-inf/products.inf3", kProducts);
  serve("/large-inf/kavri/product.inf3", "<p>" + std::string(17 << 20, ' ') + "</p>");
  // Five files of 15 MiB each: every one within its own bound, together past the metadata's.
  std::string five = "<products>";
  for (int i = 0; i < 5; ++i) five += "<product reference=\"p.inf3\"/>";
  serve("/five/products.inf3", five + "</products>");
  serve("/five/p.inf3", "<p>" + release + std::string(15 << 20, ' ') + "</p>");
  serve("/kavri/r55/checker/pre.php", "<?php\n// more to come\n");
  start(
      withRules({"/endless/products.inf3=endless", "/comments/products.inf3=endless",
                 "/endless-inf/kavri/product.inf3=endless", "/kavri/r55/checker/pre.php=endless"}));
  struct Case {
    std::string name, cmd, dir, err;
  };
  const std::string load = "could not load Dedovevuzivev metadata: \"" + src();
  const std::string download = "could not download preupgrade checker: \"" + src();
  // What an ordinary run takes (libcurl and TLS included); the bounds allow well under 100 MiB
  // more, where an unbounded reader grows by that much every second.
  measurePlainMemory(host_);
  RunResult plain = run({"listupgrade", "-debug", "--source", src()});
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_GT(plain.peakRssKiB, 0);
  const long budgetKiB = plain.peakRssKiB + memoryAllowanceKiB(96 << 10);
  const Case cases[] = {
      {"endless product list", "listupgrade", "/endless",
       load + "/endless/products.inf3\" lists more than 1000 products\n"},
      {"endless comment in the list", "listupgrade", "/comments",
       load + "/comments/products.inf3\" is larger than 16 MiB\n"},
      {"endless product inf", "listupgrade", "/endless-inf",
       load + "/endless-inf/kavri/product.inf3\" is larger than 16 MiB\n"},
      {"large product inf", "listupgrade", "/large-inf",
       load + "/large-inf/kavri/product.inf3\" is larger than 16 MiB\n"},
      {"metadata in all", "listupgrade", "/five",
       load + "/five/p.inf3\" goes past 64 MiB of metadata in all\n"},
      {"endless checker", "checkupgrade", "",
       download + "/kavri/r55/checker/pre.php\" is larger than 64 MiB\n"},
  };
  for (const auto& c : cases) {
    for (const std::string level : {"-verbose", "-debug"}) {
      RunResult r = run({c.cmd, level, "--source", src() + c.dir});
      EXPECT_EQ(r.out, "") << c.name;
      EXPECT_TRUE(r.err.ends_with(c.err))
          << c.name << " " << level << ": "
          << r.err.substr(r.err.size() - std::min<size_t>(r.err.size(), 300));
      EXPECT_EQ(r.status, 1) << c.name;
      EXPECT_EQ(leftovers(), std::vector<std::string>{}) << c.name;
      EXPECT_LT(r.peakRssKiB, budgetKiB) << c.name << " " << level;
    }
  }
}

// An interrupt ends kavri at once while a server that accepts never answers (before the stall
// bound would), and leaves nothing behind.
TEST_F(UpgradeTest, SilentServerIsLeftByAnInterrupt) {
  struct Case {
    std::string hangPath;
    bool fileExpected;
  };
  const Case cases[] = {{"/products.inf3", false}, {"/kavri/r55/checker/pre.php", true}};
  for (const auto& c : cases) {
    start(withRules({c.hangPath + "=hang"}));
    std::vector<std::string> during;
    mode_t mode = 0;
    RunOptions opts;
    std::chrono::steady_clock::time_point interrupted{};
    opts.whileRunning = [&](pid_t pid) {
      // Start-up on two loaded cores may take a while; the interrupt is what is timed.
      if (!server_->waitForRequest(c.hangPath, 45000)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      during = leftovers();
      struct stat st {};
      if (!during.empty() &&
          stat(host_.path("/usr/local/kvr/tmp/" + during[0]).c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
      }
      interrupted = std::chrono::steady_clock::now();
      kill(pid, SIGINT);
    };
    RunResult r = run({"checkupgrade", "--source", src()}, opts);
    EXPECT_FALSE(r.timedOut) << c.hangPath;
    EXPECT_EQ(r.signal, SIGINT) << c.hangPath << " status " << r.status << " " << r.err;
    ASSERT_NE(interrupted, std::chrono::steady_clock::time_point{}) << "never requested";
    EXPECT_LT(std::chrono::steady_clock::now() - interrupted, std::chrono::seconds(25));
    EXPECT_EQ(r.out, "");
    if (c.fileExpected) {
      ASSERT_EQ(during.size(), 1u);
      EXPECT_TRUE(during[0].starts_with("kpuc-")) << during[0];
      EXPECT_EQ(mode, 0600u);
    }
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << c.hangPath;
  }
}

// Whatever ends kavri while the checker is fetched, the file goes with it and the end status
// still names the signal. (A broken pipe is not sent here: libcurl ignores SIGPIPE while a
// transfer runs, and the pipe case below shows the real one.)
TEST_F(UpgradeTest, EverySignalThatEndsTheDownloadRemovesTheFile) {
  const std::string checkerPath = "/kavri/r55/checker/pre.php";
  start(withRules({checkerPath + "=hang"}));
  const int signals[] = {SIGINT,  SIGQUIT, SIGTERM, SIGHUP,    SIGUSR1,
                         SIGUSR2, SIGALRM, SIGXFSZ, SIGVTALRM, SIGPROF};
  for (int sig : signals) {
    size_t seen = server_->requests().size();
    bool hadFile = false;
    RunOptions opts;
    opts.whileRunning = [&](pid_t pid) {
      // Until the checker is requested: its file is made first. Generous for loaded cores.
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(50);
      while (server_->requests().size() < seen + 4 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      hadFile = leftovers().size() == 1;
      kill(pid, sig);
    };
    RunResult r = run({"checkupgrade", "--source", src()}, opts);
    EXPECT_FALSE(r.timedOut) << strsignal(sig);
    EXPECT_TRUE(hadFile) << strsignal(sig);
    EXPECT_EQ(r.signal, sig) << strsignal(sig) << ": status " << r.status << " " << r.err;
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << strsignal(sig);
  }
}

// Ends kavri cannot catch as a signal sent to it: a reader of its traces that goes away, a
// file-size limit, and the same limit with its signal ignored, where the write fails instead.
TEST_F(UpgradeTest, BrokenPipeAndFileSizeLimitDuringTheDownloadRemoveTheFile) {
  const std::string checkerPath = "/kavri/r55/checker/pre.php";
  // Large enough to pass any block size "ulimit -f" counts in.
  serve(checkerPath, "<?php\n/*" + std::string(256 << 10, 'x') + "*/\necho \"ran\\n\";\n");
  // The answer waits until the reader below has certainly gone, so that the next trace (the
  // checker's response dump) is written into a pipe nobody reads.
  start(withRules({checkerPath + "=delay:500"}));
  struct Case {
    std::string name, script, out;
    int status;
    std::string errPrefix;
  };
  const Case cases[] = {
      {"reader gone",
       R"("$0" checkupgrade -debug --source "$1" 2>&1 | grep -q -m1 "Loading script from"
          echo "${PIPESTATUS[0]}")",
       "141\n", 0, ""},
      {"size limit", R"(ulimit -f 64; exec "$0" checkupgrade --source "$1")", "", -1, ""},
      {"size limit, signal ignored",
       R"(trap "" XFSZ; ulimit -f 64; exec "$0" checkupgrade --source "$1")", "", 1,
       "could not download preupgrade checker: write /usr/local/kvr/tmp/kpuc-"},
  };
  for (const auto& c : cases) {
    RunOptions opts;
    opts.timeout = std::chrono::seconds(60);
    RunResult r = host_.exec({"/bin/bash", "-c", c.script, FakeHost::kavriBinary(), src()}, opts);
    EXPECT_FALSE(r.timedOut) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    if (c.status < 0) {
      EXPECT_EQ(r.signal, SIGXFSZ) << c.name << ": status " << r.status << " " << r.err;
    } else {
      EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    }
    EXPECT_TRUE(r.err.starts_with(c.errPrefix)) << c.name << ": " << r.err;
    if (!c.errPrefix.empty()) {
      EXPECT_TRUE(r.err.ends_with(": file too large\n")) << r.err;
    }
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << c.name;
  }
}

// The checker runs as root: no account but root may be able to swap it between the download
// and the run.
TEST_F(UpgradeTest, PrivateDirectoryIsProvenBeforeTheCheckerIsFetched) {
  start();
  struct Case {
    std::string dir;
    mode_t mode;
    uid_t owner;
    std::string why;  // empty: the checker runs
  };
  const Case cases[] = {
      {"/usr/local/kvr/tmp", 0775, 0, "writable by group or others and not sticky (mode 0775)"},
      {"/usr/local/kvr/tmp", 0777, 0, "writable by group or others and not sticky (mode 0777)"},
      {"/usr/local/kvr/tmp", 0755, kKvradmUid, "owned by uid 990 instead of root"},
      {"/usr/local/kvr", 0775, 0, "writable by group or others (mode 0775)"},
      {"/usr/local/kvr", 0755, kKvradmUid, "owned by uid 990 instead of root"},
      {"/usr/local/kvr/tmp", 01777, 0, ""},
  };
  for (const auto& c : cases) {
    std::string real = host_.path(c.dir);
    ASSERT_EQ(chmod(real.c_str(), c.mode), 0);
    ASSERT_EQ(chown(real.c_str(), c.owner, c.owner), 0);
    size_t before = server_->requests().size();
    RunResult r = run({"checkupgrade", "--source", src()});
    ASSERT_EQ(chmod(real.c_str(), 0755), 0);
    ASSERT_EQ(chown(real.c_str(), 0, 0), 0);
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << c.dir << " " << c.why;
    if (c.why.empty()) {
      EXPECT_EQ(r.out.substr(0, 20), "checker 18.0.55 ran\n") << r.err;
      EXPECT_EQ(r.status, 0);
      continue;
    }
    EXPECT_EQ(r.out, "") << c.why;
    EXPECT_EQ(r.err, "could not create file for preupgrade checker: " + c.dir +
                         " is not private: " + c.why + "\n");
    EXPECT_EQ(r.status, 1);
    // The metadata only: no build inf file, no checker.
    EXPECT_EQ(server_->requests().size(), before + 2) << c.why;
  }
}

// The checker runs as root: it must not hold kavri's connection to the update source or any
// other descriptor of kavri's.
TEST_F(UpgradeTest, CheckerInheritsNoDescriptorOfKavri) {
  // Lists the descriptors above 2 except its own script and the listing itself. What kavri
  // inherited from whoever started it passes on unchanged, so the same script run straight
  // from the test harness is the reference.
  const std::string lister =
      "<?php\n"
      "foreach (scandir('/proc/self/fd') as $fd) {\n"
      "  if ($fd === '.' || $fd === '..' || (int)$fd < 3) continue;\n"
      "  $to = @readlink('/proc/self/fd/' . $fd);\n"
      "  if ($to !== false && strncmp($to, '/proc/', 6) !== 0 && $to !== realpath($argv[0]))\n"
      "    echo \"fd $fd: $to\\n\";\n"
      "}\n"
      "echo \"listed\\n\";\n";
  serve("/kavri/r55/checker/pre.php", lister);
  const std::string script = host_.scratch() + "/lister.php";
  std::ofstream(script) << lister;
  start();
  RunResult ref = host_.exec({"/usr/bin/php", "-f", script});
  ASSERT_EQ(ref.status, 0) << ref.err;
  ASSERT_TRUE(ref.out.ends_with("listed\n")) << ref.out;
  for (const Argv& extra : {Argv{}, Argv{"-debug"}}) {
    Argv args = {"checkupgrade", "--source", src()};
    args.insert(args.end(), extra.begin(), extra.end());
    RunResult r = run(args);
    EXPECT_EQ(r.out, ref.out) << r.err.substr(0, 300);
    EXPECT_EQ(r.out.find("socket:"), std::string::npos);
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(UpgradeTest, InterruptWhileTheCheckerRunsReachesItAndTheFileGoes) {
  const std::string started = host_.scratch() + "/started";
  serve("/kavri/r55/checker/pre.php",
        "<?php\ntouch('" + started + "');\necho \"waiting\\n\";\nsleep(30);\n");
  start();
  RunOptions opts;
  bool sawFile = false;
  opts.whileRunning = [&](pid_t pid) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(50);
    while (!std::filesystem::exists(started) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    sawFile = leftovers().size() == 1;
    // As the terminal does: to the whole foreground group, kavri and the checker alike.
    kill(-pid, SIGINT);
  };
  RunResult r = run({"checkupgrade", "--source", src()}, opts);
  EXPECT_FALSE(r.timedOut);
  EXPECT_TRUE(sawFile);
  EXPECT_EQ(r.out, "waiting\n");
  EXPECT_EQ(r.err, "signal: interrupt\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(UpgradeTest, HostAndProductErrorsComeFirstAndUnchanged) {
  start();
  struct Case {
    std::string name, removed, err;
  };
  const Case cases[] = {
      {"no version file", "/usr/local/kvr/version",
       "open /usr/local/kvr/version: no such file or directory\n"},
      {"no OS release file", "/etc/debian_version", "OS version file not found\n"},
  };
  for (const auto& c : cases) {
    std::string saved = host_.read(c.removed);
    std::filesystem::remove(host_.path(c.removed));
    for (const std::string cmd : {"listupgrade", "checkupgrade"}) {
      RunResult r = run({cmd, "--source", src()});
      EXPECT_EQ(r.out, "") << c.name << " " << cmd;
      EXPECT_EQ(r.err, c.err) << c.name << " " << cmd;
      EXPECT_EQ(r.status, 1) << c.name << " " << cmd;
    }
    host_.write(c.removed, saved);
  }
  EXPECT_TRUE(server_->requests().empty());
}

}  // namespace
}  // namespace kvrtest
