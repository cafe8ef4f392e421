/* What any dynamically linked front end pays before and around its child: the two account
 * look-ups of the access rule (the caller, then "kvradm"), then spawning the child and
 * waiting for it. A reference, not a budget: it shows how much of a ratio against the
 * static spawn-and-wait floor is due to the C library's loader and name service. */
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  struct passwd pw, *found;
  char buf[1024];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) != 0 || found == 0) return 1;
  getpwnam_r("kvradm", &pw, buf, sizeof buf, &found);
  pid_t pid;
  if (posix_spawn(&pid, argv[1], 0, 0, argv + 1, environ) != 0) return 127;
  int status;
  if (waitpid(pid, &status, 0) < 0) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}
