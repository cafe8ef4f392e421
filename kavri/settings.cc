#include "kavri/settings.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

#include "base/path.h"

namespace kavri {

namespace {
Config settings;
}  // namespace

const Config& config = settings;

bool isTerminalOutput() {
  // Asked of the kernel directly: the answer must not depend on the C library's idea of a tty.
  struct termios attrs {};
  return syscall(SYS_ioctl, 1, TCGETS, &attrs) == 0;
}

void InitConfig() {
  Config& c = settings;
  c.productRoot = "/usr/local/kvr";
  c.binDir = JoinPath({c.productRoot, "bin"});
  c.pager = "less";
  c.pagerArgs = {"--quit-if-one-screen", "--no-init"};
  c.terminalOutput = isTerminalOutput();
  c.tail = "tail";
  c.tailArgs = {"-n", "20", "-F"};
  const char* editor = getenv("EDITOR");
  c.editor = editor != nullptr && *editor != '\0' ? editor : "vi";
  c.installerPath = JoinPath({c.productRoot, "admin", "sbin", "dedovevuzivev"});
  c.productId = "kavri";
  c.sbinDirs = {JoinPath({c.productRoot, "admin", "sbin"}),
                JoinPath({c.productRoot, "admin", "bin"})};
  c.phpPath = JoinPath({c.productRoot, "admin", "bin", "php"});
  c.dailyScript = JoinPath({c.productRoot, "admin", "plib", "DailyMaintainance", "script.php"});
  c.releaseFile = "/etc/kavri-release";
}

}  // namespace kavri
