/*
 * Dresses a FakeHost up as a working panel host on which kavri commands can be tried by hand or
 * run as a tour. The constructor links kavri onto PATH, sets up the manual page, then fills in
 * panel files, database and update source in turn, and ends by writing a bash startup file. Small
 * scripts with canned answers stand in for the panel's utilities, while the database and the
 * update server are real processes or listeners started for the demo. A PHP, manual page, database
 * or update server that cannot be had adds a line to missing_, and the setup carries on without
 * it.
 */
#include "support/demo_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/arch.h"

namespace kvrtest {

namespace {

// Takes the path as it stands, so callers pass full paths below the scratch area; h.write, in
// contrast, is given paths as the panel host sees them. An existing file is replaced.
void writeFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// The panel's utilities in /usr/local/kvr/bin, as small scripts that refuse what the real
// ones refuse.
void writeUtilities(FakeHost& h) {
  h.write("/usr/local/kvr/bin/domain",
          "#!/bin/sh\n"
          "# Demo utility: the panel's domains.\n"
          "case \"$1\" in\n"
          "  --list|-l) printf 'example.com\\nexample.net\\nshop.example.org\\n' ;;\n"
          "  --info|-i) printf 'Domain name:  %s\\nOwner:        admin\\nStatus:       OK\\n' "
          "\"${2:-example.com}\" ;;\n"
          "  *) echo 'Usage: domain --list | --info NAME' >&2; exit 2 ;;\n"
          "esac\n",
          0755);
  // The utility is PHP under its .php name, and the extensionless client beside it is a link. The
  // link's target is relative, so it resolves within the same bin directory wherever the host's
  // tree really lies.
  h.write("/usr/local/kvr/bin/client.php",
          "<?php\n// Demo utility: the panel's customers.\n"
          "if (($argv[1] ?? '') === '--list') { echo \"alice\\nbob\\ncarol\\n\"; exit(0); }\n"
          "fwrite(STDERR, \"Usage: client --list\\n\"); exit(2);\n");
  h.symlink("client.php", "/usr/local/kvr/bin/client");
  // The account is checked before shift 3 drops the first three arguments, leaving just the
  // options for the loop. Blanks around $* let the last case match a whole word at either end:
  // "--get-login-link -user alice -relative-url" prints /login?token=demo-alice, and without the
  // option the full https address comes out.
  h.write("/usr/local/kvr/bin/admin",
          "#!/bin/sh\n# Demo utility: login links for the panel's accounts.\n"
          "[ \"$1\" = --get-login-link ] && [ \"$2\" = -user ] || "
          "{ echo 'Usage: admin --get-login-link -user NAME [-relative-url] [-support]' >&2; "
          "exit 2; }\n"
          "user=$3\n"
          "case $user in admin|alice|bob|carol) ;; *) echo \"User '$user' does not exist.\" >&2; "
          "exit 1 ;; esac\n"
          "shift 3\n"
          "for opt; do case $opt in -relative-url|-support) ;; *) echo \"Unknown option: $opt\" "
          ">&2; exit 2 ;; esac; done\n"
          "case \" $* \" in *' -relative-url '*) echo \"/login?token=demo-$user\"; exit 0 ;; esac\n"
          "echo \"https://panel.example.com:8443/login?token=demo-$user\"\n",
          0755);
  // The aspect must be the first argument, with its dashes: --mail is cut to mail and prints
  // "Checking mail ... [OK]". With -help anywhere after it, the description is printed instead.
  h.write("/usr/local/kvr/bin/repair",
          "#!/bin/sh\n# Demo utility: check and repair.\n"
          "case $1 in\n"
          "  --all|--mail|--web|--dns|--ftp|--fs|--db|--mysql|--installation|--sysusers) ;;\n"
          "  *) echo \"Unknown aspect or option: $1\" >&2; echo 'Usage: repair --ASPECT [-help]' "
          ">&2; exit 2 ;;\n"
          "esac\n"
          "aspect=${1#--}\n"
          "case \" $* \" in *' -help '*) echo \"Checks and repairs the $aspect aspect.\"; exit 0 "
          ";; esac\n"
          "echo \"Checking $aspect ... [OK]\"\n",
          0755);
  h.write("/usr/local/kvr/bin/extension",
          "#!/bin/sh\n# Demo utility: extension command-line interfaces.\n"
          "[ \"$1\" = --call ] && [ $# -ge 2 ] || { echo 'Usage: extension --call EXTENSION "
          "[COMMAND ARGS...]' >&2; exit 2; }\n"
          "case $2 in backup|ssl-it) ;; *) echo \"Extension '$2' is not installed.\" >&2; exit 1 "
          ";; esac\n"
          "ext=$2\n"
          "shift 2\n"
          "echo \"extension $ext: ran '$*'\"\n",
          0755);
}

// The daily maintenance script, the installer and the configuration sample.
void writeAdminFiles(FakeHost& h) {
  // Every name given to -f is checked before the first task runs, so "-f rotate-logs,typo" runs
  // nothing and exits 1. The -l list is separated by blanks, the -f list by commas.
  h.write("/usr/local/kvr/admin/plib/DailyMaintainance/script.php",
          "<?php\n// Demo daily maintenance.\n"
          "$tasks = ['cleanup-sessions', 'rotate-logs', 'update-statistics'];\n"
          "if (($argv[1] ?? '') === '-l') { echo implode(' ', $tasks); exit(0); }\n"
          "$only = ($argv[1] ?? '') === '-f' ? explode(',', $argv[2] ?? '') : $tasks;\n"
          "foreach ($only as $t) if (!in_array($t, $tasks, true)) {\n"
          "  fwrite(STDERR, \"Unknown daily task '$t'. Known tasks: \" . implode(', ', $tasks) . "
          "\"\\n\");\n"
          "  exit(1);\n"
          "}\n"
          "foreach ($only as $t) echo \"Running daily task $t ... done\\n\";\n");
  h.write(
      "/usr/local/kvr/admin/sbin/dedovevuzivev",
      "#!/bin/sh\n# Demo installer.\n"
      "case \"$1\" in\n"
      "  --print-version-of-this-binary) echo 3.56.0; exit 0 ;;\n"
      "  help) echo '{\"--source\":{\"flag\":false},\"--override\":{\"flag\":true}}'; exit 0 ;;\n"
      "esac\n"
      "echo \"Installer would run with: $*\"\n",
      0755);
  h.write("/usr/local/kvr/admin/conf/panel.ini.sample",
          "; Panel settings. Copy lines here to change them.\n[debug]\nenabled = off\n", 0600);
}

void writeLogs(FakeHost& h) {
  h.write("/var/log/kavri/panel.log",
          "[2026-12-19 10:00:01] INFO: panel started\n"
          "[2026-12-19 10:05:42] INFO: domain example.com created\n");
  h.write("/var/log/maillog", "Dec 19 10:06:00 demo postfix/smtpd[101]: connect from localhost\n");
  for (const char* log : {"/var/log/kq-cp-server/error_log", "/var/log/kavri/httpsd_access_log",
                          "/var/log/kavri/install/dedovevuzivev3.log",
                          "/var/log/kavri/rc_actions.log", "/var/log/kavri/task-manager.log"}) {
    // Empty, but present, so that following these logs finds a file to open.
    h.write(log, "");
  }
}

}  // namespace

DemoHost::DemoHost(FakeHost& host) : host_(host) {
  // kavri is reached through a directory of the scratch area put first on PATH.
  std::string binDir = host.scratch() + "/bin";
  std::filesystem::create_directories(binDir);
  // A symlink's relative target is resolved from the link's own directory, here the scratch bin,
  // so the binary's path is made absolute first.
  std::filesystem::path binary = std::filesystem::absolute(FakeHost::kavriBinary());
  kavri_ = binDir + "/kavri";
  // create_symlink fails if the name is taken, as when a scratch area is used again; remove does
  // nothing when there is no such file.
  std::filesystem::remove(kavri_);
  std::filesystem::create_symlink(binary, kavri_);
  host.setEnv("PATH", binDir + ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
  if (const char* term = getenv("TERM")) host.setEnv("TERM", term);
  // The manual page, built beside the binary, on MANPATH ahead of the system's own pages;
  // an installed kavri has its own among them.
  const std::filesystem::path built = std::filesystem::absolute(FakeHost::builtKavri());
  std::filesystem::path page = built.parent_path() / "kavri.8";
  const std::string installedPage = "/usr/share/man/man8/kavri.8.gz";
  if (std::filesystem::exists(page)) {
    std::string man = host.scratch() + "/man";
    std::filesystem::create_directories(man + "/man8");
    std::filesystem::copy_file(page, man + "/man8/kavri.8",
                               std::filesystem::copy_options::overwrite_existing);
    // The trailing colon leaves an empty entry, which man replaces with its default search path;
    // without it the system's pages would be out of reach.
    host.setEnv("MANPATH", man + ":");
    manualPage_ = man + "/man8/kavri.8";
  } else if (built == "/usr/sbin/kavri" && std::filesystem::exists(installedPage)) {
    manualPage_ = installedPage;
  } else {
    missing_.push_back("the manual page is not built (target manpage): man kavri will not work");
  }

  panelFiles();
  database();
  updateSource();

  rcfile_ = host.scratch() + "/demo.bashrc";
  // The general bash completion is loaded before kavri's own, and only where it is installed. The
  // stream closes when the constructor returns, and the file is complete from then on.
  std::ofstream rc(rcfile_);
  rc << "PS1='[demo panel host] \\w# '\n"
     << "[ -r /usr/share/bash-completion/bash_completion ] && . "
        "/usr/share/bash-completion/bash_completion\n"
     << ". '" << FakeHost::sourceDir() << "/completions/kavri.bash'\n";
}

void DemoHost::panelFiles() {
  FakeHost& h = host_;
  if (access("/usr/bin/php", X_OK) == 0)
    h.usePhp();
  else
    missing_.push_back("php-cli is not installed: PHP utilities will not run");

  // The installed version ties in with updateSource: 18.0.50 lies above its upgrade_allowed_from
  // of 18.0.40 and below the releases 18.0.55 and 18.0.60. Change one and check the others.
  h.write("/usr/local/kvr/version", "18.0.50 Debian 12.0 241218.15\n");
  h.write("/usr/local/kvr/.revision", "4f1c2d9e8a7b\n");
  h.write("/etc/kavri-release", "18.0.50\n");
  // A Debian 12 host whatever the machine under it is: the update source below serves
  // Debian 12 builds.
  h.write("/etc/os-release",
          "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
          "VERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\nVERSION_CODENAME=bookworm\nID=debian\n");
  h.write("/etc/debian_version", "12.8\n");
  h.mkdir("/usr/local/kvr/tmp", 0755);

  writeUtilities(h);
  writeAdminFiles(h);
  writeLogs(h);
}

void DemoHost::database() {
  // start() returns the reason for a failure, and an empty string on success. After a failure
  // there are no credentials to hand over, so the rest is skipped.
  if (std::string why = db_.start(); !why.empty()) {
    missing_.push_back("database: " + why);
    return;
  }
  db_.connectPanel(host_);
  // As on a panel host, the panel account owns its credentials and alone may read them.
  for (const auto& [file, mode] : {std::pair{"/etc/kvr/.kvr.shadow", 0600},
                                   {"/etc/kvr/private", 0700},
                                   {"/etc/kvr/private/dsn.ini", 0600}}) {
    std::string p = host_.path(file);
    // chmod is tried only once chown has succeeded, so a file adds at most one line to missing_.
    // The one number serves as both user and group.
    if (chown(p.c_str(), kKvradmUid, kKvradmUid) != 0 || chmod(p.c_str(), mode) != 0)
      missing_.push_back(std::string("database: cannot hand ") + file + " to the panel account");
  }
}

void DemoHost::updateSource() {
  std::string www = host_.scratch() + "/www";
  std::string arch = hostArch();
  writeFile(www + "/products.inf3",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<products>\n"
            "  <product id=\"kavri\" reference=\"kavri/product.inf3\"/>\n</products>\n");
  std::string inf =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<product id=\"kavri\">\n<releases>\n";
  for (const char* v : {"18.0.55", "18.0.60"}) {
    // Drops the five characters of "18.0.", so 18.0.55 gives 55 and its build lives under
    // kavri/r55. A version with a longer or shorter prefix would need another offset.
    std::string r = std::string(v).substr(5);
    inf += std::string("  <release version=\"") + v + "\" upgrade_allowed_from=\"18.0.40\">\n" +
           "    <build config=\"r" + r +
           "/deb12.inf3\" os_vendor=\"Debian\" os_version=\"12.0\" os_arch=\"" + arch +
           "\"/>\n  </release>\n";
    writeFile(www + "/kavri/r" + r + "/deb12.inf3",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<build>\n"
              "  <component name=\"panel\"><examine "
              "script=\"checker/pre.php\"/></component>\n</build>\n");
    // The build description names its script as checker/pre.php, relative to its own directory,
    // hence the place beside deb12.inf3.
    writeFile(www + "/kavri/r" + r + "/checker/pre.php",
              std::string("<?php\necho \"Pre-upgrade check for ") + v +
                  ":\\n  disk space ... ok\\n  database ... ok\\nNo problems found.\\n\";\n");
  }
  inf += "</releases>\n</product>\n";
  writeFile(www + "/kavri/product.inf3", inf);
  // The whole tree is written before the server starts. The settings file needs the running
  // server's address, so an exception on the way leaves it unwritten and the demo without an
  // update source.
  try {
    UpdateServerOptions opts;
    opts.root = www;
    source_ = std::make_unique<UpdateServer>(opts);
    host_.trustOnly(UpdateServer::caPem());
    host_.write("/root/.dedovevuzivevrc", "SOURCE = \"" + source_->url() + "\"\n", 0600);
  } catch (const std::exception& e) {
    missing_.push_back(std::string("update source: ") + e.what());
  }
}

// The number after a command is the exit status it should end with: the daily script exits 1 for
// nosuch-task, a name missing from its task list. The steps draw on the data set up above, such as
// the account alice and the domain list.
std::vector<DemoHost::TourStep> DemoHost::tour() const {
  return {{{"help"}},
          {{"version"}},
          {{"bin", "domain", "--list"}},
          {{"db", "tables"}},
          {{"db", "select name from domains"}},
          {{"login", "alice"}},
          {{"daily"}},
          {{"daily", "nosuch-task"}, 1},
          {{"repair", "mail"}},
          {{"listupgrade"}},
          {{"checkupgrade"}},
          {{"help", "-c", "log", ""}}};
}

}  // namespace kvrtest
