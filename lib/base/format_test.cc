/*
 * Pins the exact wording that Format, ErrnoText, FileError and SignalText produce, down to letter
 * case.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

namespace kavri {
namespace {

TEST(Format, Verbs) {
  EXPECT_EQ(Format("unknown command: %q", "a\"b"), "unknown command: \"a\\\"b\"");
  EXPECT_EQ(Format("%s-%v-%d", "x", std::string("y"), 42), "x-y-42");
  EXPECT_EQ(Format("err: %v", Error("boom")), "err: boom");
  EXPECT_EQ(Format("100%% %v"), "100% %!v(MISSING)");
  // An unknown verb is copied through without taking an argument, and a lone percent sign at the
  // end stays, so the 1 is never used.
  EXPECT_EQ(Format("%x %", 1), "%x %");
  EXPECT_EQ(Format("no verbs", "extra"), "no verbs");
}

TEST(ErrorTexts, LowerCase) {
  EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(ErrnoText(EACCES), "permission denied");
  EXPECT_EQ(FileError("open", "/x", EISDIR).message(), "open /x: is a directory");
  EXPECT_EQ(SignalText(SIGKILL), "killed");
  EXPECT_EQ(SignalText(SIGPIPE), "broken pipe");
  EXPECT_EQ(SignalText(SIGUSR1), "user defined signal 1");
  EXPECT_EQ(SignalText(SIGSEGV), "segmentation fault");
}

#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 32)
// kavri keeps its own copy of the descriptions; where the C library can give them without
// the locale, both must agree for every signal.
TEST(ErrorTexts, SignalsAsTheCLibraryDescribesThem) {
  for (int sig = 1; sig < NSIG; ++sig) {
    const char* text = sigdescr_np(sig);
    // sigdescr_np gives null for a number it has no description for; the expected text is then
    // built from the number, as in "signal 40".
    std::string want = text ? text : "signal " + std::to_string(sig);
    // Lowered only when a lower-case letter follows: "Killed" becomes "killed", while "I/O
    // possible" keeps its capital.
    if (text && std::isupper(static_cast<unsigned char>(want[0])) &&
        std::islower(static_cast<unsigned char>(want[1])))
      want[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(want[0])));
    EXPECT_EQ(SignalText(sig), want) << sig;
  }
}
#endif

}  // namespace
}  // namespace kavri
