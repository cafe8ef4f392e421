#include "kavri/settings.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

namespace kavri {

namespace {
Config& settings() {
  static Config filled;
  return filled;
}
}  // namespace

const Config& config() {
  // On first use, once, whichever thread asks first.
  static const bool filled = (InitConfig(), true);
  (void)filled;
  return settings();
}

bool isTerminalOutput() {
  // Asked of the kernel directly: the answer must not depend on the C library's idea of a tty.
  struct termios attrs {};
  return syscall(SYS_ioctl, 1, TCGETS, &attrs) == 0;
}

void InitConfig() {
  Config& c = settings();
  c.productRoot = kProductRoot;
  // Every product path below is the root and a fixed clean tail; plain concatenation gives
  // the same text as JoinPath without its cleaning, which would cost every start.
  const std::string& root = c.productRoot;
  c.binDir = root + std::string(kBinFolder);
  c.pager = "less";
  c.pagerArgs = {"--quit-if-one-screen", "--no-init"};
  c.tail = "tail";
  c.tailArgs = {"-n", "20", "-F"};
  const char* editor = getenv("EDITOR");
  c.editor = editor != nullptr && *editor != '\0' ? editor : "vi";
  c.installerPath = root + "/admin/sbin/dedovevuzivev";
  c.productId = "kavri";
  c.sbinDirs = {root + std::string(kSbinFolder), root + "/admin/bin"};
  c.phpPath = root + "/admin/bin/php";
  c.dailyScript = root + "/admin/plib/DailyMaintainance/script.php";
  c.releaseFile = "/etc/kavri-release";
  c.confDir = root + "/admin/conf";
  c.versionFile = root + "/version";
  c.revisionFile = root + "/.revision";
}

}  // namespace kavri
