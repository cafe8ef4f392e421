#include "support/demo_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace kvrtest {

DemoHost::DemoHost(FakeHost& host) : host_(host) {
  // kavri is reached through a directory of the scratch area put first on PATH.
  std::string binDir = host.scratch() + "/bin";
  std::string binary = FakeHost::kavriBinary();
  if (binary.front() != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) binary = std::string(cwd) + "/" + binary;
  }
  std::system(
      ("mkdir -p '" + binDir + "' && ln -sf '" + binary + "' '" + binDir + "/kavri'").c_str());
  kavri_ = binDir + "/kavri";
  host.setEnv("PATH", binDir + ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
  if (const char* term = getenv("TERM")) host.setEnv("TERM", term);

  if (access("/usr/bin/php", X_OK) == 0) host.usePhp();
  host.write("/usr/local/kvr/bin/domain",
             "#!/bin/sh\n"
             "# Demo utility: the panel's domains.\n"
             "case \"$1\" in\n"
             "  --list|-l) printf 'example.com\\nexample.net\\nshop.example.org\\n' ;;\n"
             "  --info|-i) printf 'Domain name:  %s\\nOwner:        admin\\nStatus:       OK\\n' "
             "\"${2:-example.com}\" ;;\n"
             "  *) echo 'Usage: domain --list | --info NAME' >&2; exit 2 ;;\n"
             "esac\n",
             0755);
  host.write("/usr/local/kvr/bin/client.php",
             "<?php\n// Demo utility: the panel's customers.\n"
             "if (($argv[1] ?? '') === '--list') { echo \"alice\\nbob\\ncarol\\n\"; exit(0); }\n"
             "fwrite(STDERR, \"Usage: client --list\\n\"); exit(2);\n");
  host.symlink("client.php", "/usr/local/kvr/bin/client");
  host.write("/usr/local/kvr/admin/conf/panel.ini.sample", "[debug]\nenabled = off\n", 0600);
  host.write("/var/log/kavri/panel.log",
             "[2026-12-19 10:00:01] INFO: panel started\n[2026-12-19 10:05:42] INFO: domain "
             "example.com created\n");
  host.write("/var/log/maillog",
             "Dec 19 10:06:00 demo postfix/smtpd[101]: connect from localhost\n");

  rcfile_ = host.scratch() + "/demo.bashrc";
  std::ofstream rc(rcfile_);
  rc << "PS1='[demo panel host] \\w# '\n";
  std::string completion = FakeHost::sourceDir() + "/completions/kavri.bash";
  rc << "[ -r /usr/share/bash-completion/bash_completion ] && . "
        "/usr/share/bash-completion/bash_completion\n";
  rc << "[ -r '" << completion << "' ] && . '" << completion << "'\n";
}

std::vector<std::vector<std::string>> DemoHost::tour() const {
  return {{"help"}, {"help", "bin"}, {"bin", "domain", "--list"}, {"bin", "client", "--list"}};
}

}  // namespace kvrtest
