// Writes the manual page kavri(8). The commands, their synopses, descriptions and who may run
// them come from the program's own command table, so the page and kavri never disagree.
#include <cstdio>
#include <string>
#include <string_view>

#include "checkupgrade/loader/loader.h"
#include "kavri/commands.h"
#include "kavri/settings.h"
#include "osdefs/osdefs.h"

namespace {

// Text for roff: backslashes escaped, hyphens as minus signs, and a line that would start
// with a control character protected.
std::string roff(std::string_view text) {
  // Works on plain text only: markup passed through here would have its backslashes doubled into
  // visible ones, so callers add font changes and requests around the result. For example,
  // ".a-b\c" comes out as "\&.a\-b\ec".
  std::string out;
  // True at the start because a caller may put the result at the beginning of a page line, as main
  // does with a summary.
  bool lineStart = true;
  for (char c : text) {
    // The \& prints nothing and has no width; it only moves the dot or quote out of the first
    // column, where roff would read the line as a request and drop it from the text. The character
    // itself is still appended by the chain below.
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    // One input character takes exactly one branch, so the backslashes added here are not escaped
    // again. A tab becomes eight spaces whatever its column, so it does not align to tab stops.
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else if (c == '\t')
      out += "        ";
    else
      out += c;
    // Set after the character is handled, so that each line of a multi-line description gets the
    // protection, not just the first.
    lineStart = c == '\n';
  }
  return out;
}

// Finished roff, copied to the page as it stands. It ends just after the COMMANDS heading with a
// newline, because main appends the first .TP directly and a request counts only in the first
// column. Being a raw literal, it ends at the first closing parenthesis followed by a double
// quote, so the text must not hold that pair.
const char* kHead = R"(.TH KAVRI 8 "" "kavri" "System Administration"
.SH NAME
kavri \- command-line front end of the hosting panel
.SH SYNOPSIS
.B kavri
.RI [ command " [" argument ...]]
.SH DESCRIPTION
.B kavri
runs one command per call. It checks that the calling account may run the command,
then either does the work itself (help, the version report, the upgrade list) or starts one
of the panel's programs under
.I /usr/local/kvr
with a prepared argument list, passing the terminal through and handing the child's exit
status back as its own. Without a command it prints the command list.
.PP
The aliases
.B \-h
and
.B \-\-help
stand for
.BR help ,
and
.B \-v
for
.BR version .
.SH COMMANDS
)";

const char* kAccessHead = R"(.SH ACCESS
The calling account is the one of the real user id.
)";

// What each access class means, in the table's order of the classes.
struct AccessText {
  // Matched against the access value of each command in main to collect the names for this entry.
  kavri::Access access;
  // Already roff, not passed through roff(), and ended by a newline so that the next .TP starts a
  // line.
  const char* text;
};
// One row gives one ACCESS entry. A class without a row here would leave its commands out of that
// section, with no error to show it.
constexpr AccessText kAccessTexts[] = {
    {kavri::Access::Anyone, "anyone; no account look-up is made.\n"},
    {kavri::Access::Panel, "the panel's system account\n.B kvradm\nor root.\n"},
    {kavri::Access::Root, "root only; so is any name that is no command.\n"},
};

// Continues the ACCESS section: the .PP ends the indentation of the last class entry. The two
// percent-sign markers are replaced in main. They stand directly before the EXAMPLES heading, so
// both generated sections must end with a newline to keep that heading at the start of a line.
const char* kTail = R"(.PP
A refused caller sees "error: must run as root".
.SH EXIT STATUS
.TP
.B 0
success.
.TP
.B 1
an error; its message is on standard error. Output of kavri's own that could not be written
is one: "write error: " and the system's text.
.TP
.I N
a program started by kavri exited with status
.IR N ;
kavri prints "exit status N".
.TP
.B 255
a signal ended a program started by kavri; kavri prints "signal: " and the signal's name.
An interrupt or quit typed while such a program runs is that program's: kavri ignores it,
waits for the program (and the pager) to end and ends by its result.
.TP
.B 2
an internal fault of kavri itself, reported on standard error.
.SH ENVIRONMENT
.TP
.B EDITOR
the editor of
.BR "kavri conf" ;
one program name, not split into words;
.B vi
when unset or empty.
.TP
.B PATH
where programs given by name (the pager
.BR less ,
.BR tail ,
the editor) are found.
.TP
.B KAVRI_INSTALLER
the installer to run instead of
.IR /usr/local/kvr/admin/sbin/dedovevuzivev ,
when set and not empty.
.TP
.B KAVRI_INSTALLER_VERBOSITY
verbosity letters passed to the installer when completing a sub-command's options.
.TP
.B MYSQL_PWD
never set by
.BR "kavri db" ;
a caller's is removed from the environment of the database client and of its
.B \-V
probe.
%FILES%%SECURITY%.SH EXAMPLES
.TP
.B kavri db tables
list the tables of the panel database.
.TP
.B kavri db """select count(*) from domains"""
run one SQL statement.
.TP
.B kavri bin domain \-\-list
run the public utility
.BR domain .
.TP
.B kavri log panel.log maillog
follow two logs.
.TP
.B kavri repair web \-n
check the web aspect without repairing anything.
.TP
.B kavri listupgrade \-verbose
list the versions this installation may upgrade to, with progress.
.SH COMPLETION
Shell completion asks
.B kavri help \-c
followed by the words typed so far; the bash, zsh and fish completion scripts are installed with
kavri. Each candidate is inserted as one literal word. A candidate that holds a control
character or is not valid UTF\-8 is never offered, and a line holding
.BR $\(aq ,
.BR $\(dq ,
a backquote or
.B $(
gets no candidates. One TAB waits for kavri at most 5 seconds and reads at most 1 MiB of its
answer; then kavri is killed.
)";

// The paths are the program's settings and the install layout the build hands over
// (argv: the installed files, relative to the prefix), so the page names what kavri reads.
std::string filesSection(int argc, char** argv) {
  const kavri::Config& c = kavri::config();
  // Builds one entry with all its paths on a single italic tag line, separated by commas. Paths
  // are escaped here, but the text is not: it must be finished roff and bring its own final
  // newline.
  auto item = [](std::initializer_list<std::string_view> paths, std::string_view text) {
    std::string names;
    for (std::string_view p : paths) names += (names.empty() ? "" : ", ") + roff(p);
    return ".TP\n.I " + names + "\n" + std::string(text);
  };
  // The joined string is a temporary that item sees through a string_view. That holds because item
  // copies it into its result before the full expression ends; such a view must not be kept for a
  // later statement.
  auto under = [](std::string_view dir, std::string_view name) {
    return std::string(dir) + "/" + std::string(name);
  };
  std::string page = ".SH FILES\n";
  // Just the first two sbin directories are named, so a third added to the settings would need
  // adding here too.
  page += item({c.binDir, c.sbinDirs.at(0), c.sbinDirs.at(1)}, "the panel's utilities.\n");
  page += item({c.phpPath}, "the panel's PHP interpreter.\n");
  page += item({c.dailyScript}, "the daily maintenance script of\n.BR \"kavri daily\" .\n");
  page += item({c.installerPath}, "the installer of\n.BR \"kavri installer\" .\n");
  // The suffix is an argument of .I because a line that began with .sample itself would be read as
  // a request.
  page += item({c.confDir},
               "the configuration files of\n"
               ".BR \"kavri conf\" ;\n"
               "a missing file is created from its\n"
               ".I .sample\n"
               "with the sample's owner, group and permissions (a sample that is no regular file "
               "is refused).\n");
  page += item({kavri::kDsnFile, kavri::kDbPasswordFile},
               "the database connection settings and password read by\n.BR \"kavri db\" .\n");
  // Lists three candidates by index, in the order of the array; a longer array would need more
  // entries here.
  page += item({kavri::kMyCnfCandidates[0], kavri::kMyCnfCandidates[1], kavri::kMyCnfCandidates[2]},
               "the database server's option file handed to the client, the first that "
               "exists.\n");
  page += item({under(c.confDir, kavri::kPanelIni)}, "the database TLS settings.\n");
  page +=
      item({c.versionFile, c.revisionFile, c.releaseFile}, "read by\n.BR \"kavri version\" .\n");
  page += item({kavri::osdefs::kSourceFile},
               "the update source of the upgrade commands, when set there.\n");
  page += item({under(c.productRoot, "tmp/kpuc-*")},
               "the pre-upgrade checker, downloaded into a private file and removed after it "
               "ran.\n");
  // All logs share one entry, so the tag is collected first and the description is added once
  // after the loop.
  std::string logs;
  for (const kavri::LogFile& f : kavri::kLogFiles) {
    logs += (logs.empty() ? "" : ", ") + roff(f.path);
  }
  page += ".TP\n.I " + logs + "\nthe logs followed by\n.BR \"kavri log\" .\n";
  std::string installed;
  // Starts at 1 to skip the program's own name. The paths are printed as given, relative to the
  // prefix the text below mentions.
  for (int i = 1; i < argc; ++i) installed += (installed.empty() ? "" : ", ") + roff(argv[i]);
  // Without arguments the entry is left out, as a tag without names would make no sense.
  if (!installed.empty()) {
    // .RI alternates roman and italic between its arguments. The quotes make the words after /usr
    // one argument, so they all stay roman and keep their leading space.
    page += ".TP\n.I " + installed +
            "\nkavri itself, its completion scripts and this page, under the installation "
            "prefix\n.RI ( /usr \" for the packages).\"\n";
  }
  return page;
}

// The bounds are the program's own constants, so the page states what kavri does.
std::string securityNotes() {
  using namespace kavri::loader;
  // The shift rounds down to whole MiB: 1048576 bytes give "1 MiB", and so would 1572864. A bound
  // that is no multiple of 1 MiB would therefore be stated too low.
  auto mib = [](size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; };
  return R"(.SH SECURITY NOTES
.TP
.B The pre\-upgrade checker
It runs as root. Before it is fetched,
.B kavri checkupgrade
makes sure that
.I /usr/local/kvr
and
.I /usr/local/kvr/tmp
are owned by root and that no other account can write to them (to
.I /usr/local/kvr/tmp
only when it is sticky); otherwise it stops with an error that names the directory and what
is wrong. The checker and all the metadata that led to it must come over https all the way
and arrive whole, and the checker inherits no descriptor of kavri's.
.TP
.B Bounds on what the update source sends
Each metadata document at most )" +
         mib(kMaxDocumentBytes) + ", the product list at most " + std::to_string(kMaxProducts) +
         " products, all the metadata together at most " + mib(kMaxMetadataBytes) +
         ", the checker at most " + mib(kMaxCheckerBytes) +
         R"(. Past a bound the command fails with an error that names it, and leaves nothing
behind.
.TP
.B Local files
The password file, the installer configuration, the release and version files and the
revision file are read only when they are regular files, and only up to a bound; a FIFO or a
device there is refused with an error that says what it is. An installer configuration that
is none is passed over for the built-in update source, as a missing one is, and only
.B \-verbose
says so.
.TP
.B No overall deadline, a bound on silence
A request has no overall deadline: a source that sends a byte every few seconds is waited
for. Connecting gives up after 30 seconds, and a source that sends nothing for )" +
         std::to_string(kavri::http::kStallTimeout.count()) +
         R"( seconds, before it answers or half-way through a file, ends the command with an error
that names the URL; an interrupt ends the wait at any time.
.TP
.B The database password
.B kavri db
hands the password to the client alone, in an option file on a pipe: the client's first
argument is
.BR \-\-defaults\-file=/dev/fd/3 ,
a pipe that holds
.B !include
of the server's option file when one was found, then the password in group
.BR [client] .
kavri fills the pipe and closes its writing end before the client starts, so the client
reads it once and anyone reading it later (a program the client starts, or through
.IR /proc )
gets nothing; no other program kavri starts holds it, nothing is written to disk, and the
password is in no environment and on no command line. The
.B \-V
probe gets no password. A password that one pipe buffer cannot hold, or that holds a NUL
byte, is refused before any client starts. The panel's password, when not empty, overrides
one in the server's option file.
.TP
.B Options of the database client
The words after
.B db
reach the client as options
.RB ( \-\-init\-command ,
.BR \-\-pager ,
.BR \-\-tee ,
.BR \-\-plugin\-dir ),
and
.B db show
and
.B db desc
place the table name into the statement as typed, where the client's
.B \e!
runs a shell command. This is within what root and the panel account may do anyway.
.TP
.B Utility names
.B kavri bin
joins the utility name to
.I /usr/local/kvr/bin
without checking it, so
.B kavri bin ../admin/sbin/NAME
or
.B kavri bin ../../../../usr/bin/id
runs a program outside that directory, as the caller.
.TP
.B No security boundary
kavri is not setuid, and its access rule is no security boundary: it only keeps accounts
from commands that are not theirs, and every command runs with the caller's own rights. Do
not grant parts of kavri through sudo: whoever may run one command as root through kavri can
run any program as root.
)";
}

}  // namespace

// Builds the whole page in memory and writes it once at the end. The arguments are the installed
// files, used only for the FILES section.
int main(int argc, char** argv) {
  std::string page = kHead;
  // kByName holds indexes into kCommands, so this section follows that order, while the name lists
  // under ACCESS follow the table's own.
  for (size_t i : kavri::kByName) {
    const kavri::Command& cmd = kavri::kCommands[i];
    // .TP takes just the next input line as its tag, so name and usage must share one line. That
    // is why fonts are switched inline with \fB and \fI, added outside roff() so they are not
    // escaped.
    page += ".TP\n\\fBkavri " + roff(cmd.name) + "\\fR";
    if (!cmd.usage.empty()) page += " \\fI" + roff(cmd.usage) + "\\fR";
    // Closes the tag line; the entry's body follows. A description is set between .nf and .fi to
    // keep its line breaks, and must end with a newline, or .fi would be printed as text and
    // filling would stay off.
    page += "\n";
    // The description restates the summary at more length; without one the summary stands.
    if (cmd.description.empty())
      page += roff(cmd.summary) + ".\n";
    else
      page += ".nf\n" + roff(cmd.description) + ".fi\n";
  }
  page += kAccessHead;
  for (const auto& [access, text] : kAccessTexts) {
    // Rebuilt for each class by a pass over the full table, so a command's place under ACCESS
    // comes from the same field the table gives.
    std::string names;
    for (const kavri::Command& cmd : kavri::kCommands) {
      if (cmd.access != access) continue;
      if (!names.empty()) names += ", ";
      names += roff(cmd.name);
    }
    page += ".TP\n.B " + names + "\n" + text;
  }
  std::string tail = kTail;
  // The 10 and the 7 below are the lengths of the markers and must change with them. A marker
  // missing from the tail makes replace throw, so no page is written. Replacing the later marker
  // first means neither search can hit inserted text: %FILES% still stands ahead of the security
  // notes, and the file paths come in last.
  tail.replace(tail.find("%SECURITY%"), 10, securityNotes());
  tail.replace(tail.find("%FILES%"), 7, filesSection(argc, argv));
  page += tail;
  // Written by length and not as a format string, so a percent sign in a path or usage is printed
  // as it is.
  fwrite(page.data(), 1, page.size(), stdout);
  return 0;
}
