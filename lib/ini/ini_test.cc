/*
 * Tests the INI reader at two levels. The parse tests feed strings to File::Parse and compare
 * resolved values or whole error messages, mostly through tables whose rows carry a label for the
 * failure output. The reference tests build contents whose expansion lands above or below the size
 * bounds. The load tests go through File::Load with real paths in a temporary directory, covering
 * failures at the open, read and parse stages as well as special files.
 */
#include "ini/ini.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "base/temp_dir_test.h"

namespace kavri::ini {
namespace {

// Gives nullopt for a missing section as well as a missing key, which keeps "not found" apart from
// a key whose value is empty. The text compared is the one with references resolved.
std::optional<std::string> valueOf(const File& f, std::string_view section, std::string_view key) {
  const Section* s = f.GetSection(section);
  if (s == nullptr) return std::nullopt;
  const Key* k = s->GetKey(key);
  if (k == nullptr) return std::nullopt;
  return k->String();
}

struct ValueCase {
  const char* what;
  std::string content;
  std::string section, key;
  std::optional<std::string> want;  // nullopt: the key is not found
};

TEST(IniParse, Values) {
  // The last rows depend on the limit of 99 rounds. In the cycle, a becomes %(c)s after round 1,
  // %(b)s after round 2 and so on, so the odd 99th round leaves %(c)s. In the growing row a round
  // adds one x to the one already there, which makes 100 in all. Changing kMaxReferenceRounds
  // changes both results.
  const ValueCase cases[] = {
      {"plain", "[kavri]\nhost = db.local\n", "kavri", "host", "db.local"},
      {"colon delimiter", "[kavri]\nhost: db.local\n", "kavri", "host", "db.local"},
      {"first delimiter wins", "[s]\nk = a:b=c\n", "s", "k", "a:b=c"},
      {"colon before equals", "[s]\nk:x = 1\n", "s", "k", "x = 1"},
      {"byte-order mark", "\xEF\xBB\xBF[kavri]\nport=3307\n", "kavri", "port", "3307"},
      {"leading white space", "  \t[kavri]\n\t  user = u\n", "kavri", "user", "u"},
      {"comment lines", "# c\n; c\n[s]\n  # k = 1\nk = 2\n", "s", "k", "2"},
      {"empty value", "[kavri]\npassword =\n", "kavri", "password", ""},
      {"empty value with blanks", "[kavri]\npassword =   \n", "kavri", "password", ""},
      {"value white space trimmed", "[s]\nk =   a b  \t\n", "s", "k", "a b"},
      {"CRLF line ends", "[kavri]\r\nhost = h\r\nport = 1\r\n", "kavri", "host", "h"},
      {"no final line feed", "[s]\nk = v", "s", "k", "v"},
      {"name trimmed", "[s]\n  my key   = v\n", "s", "my key", "v"},
      {"names are case-sensitive", "[kavri]\nDbname = x\n", "kavri", "dbname", std::nullopt},
      {"sections are case-sensitive", "[Kavri]\ndbname = x\n", "kavri", "dbname", std::nullopt},
      {"repeated key keeps the last", "[s]\nk = 1\nk = 2\n", "s", "k", "2"},
      {"repeated section continues", "[a]\nx = 1\n[b]\ny = 2\n[a]\nz = 3\n", "a", "x", "1"},
      {"repeated section continues 2", "[a]\nx = 1\n[b]\ny = 2\n[a]\nz = 3\n", "a", "z", "3"},
      {"keys before a header", "k = top\n[s]\nj = 1\n", "DEFAULT", "k", "top"},
      {"DEFAULT header joins them", "k = top\n[DEFAULT]\nj = 1\n", "DEFAULT", "j", "1"},
      {"name to the last bracket", "[a]b]\nk = v\n", "a]b", "k", "v"},
      {"text after the bracket", "[a] ; note\nk = v\n", "a", "k", "v"},
      {"section name kept exactly", "[ a ]\nk = v\n", " a ", "k", "v"},
      {"double-quoted name", "[s]\n\"a=b:c\" = v\n", "s", "a=b:c", "v"},
      {"back-quoted name", "[s]\n`a = b` = v\n", "s", "a = b", "v"},
      {"quoted name, colon", "[s]\n\"x\": v\n", "s", "x", "v"},
      {"inline comment #", "[s]\nk = abc # note\n", "s", "k", "abc"},
      {"inline comment ;", "[s]\nk = abc;note\n", "s", "k", "abc"},
      {"comment inside double quotes", "[s]\nk = \"ab#cd\"\n", "s", "k", "\"ab"},
      {"comment inside single quotes", "[s]\nk = 'ab;cd'\n", "s", "k", "'ab"},
      {"value all comment", "[s]\nk = # note\n", "s", "k", ""},
      {"double quotes removed", "[s]\nk = \"secret value\"\n", "s", "k", "secret value"},
      {"single quotes removed", "[s]\nk = 'x'\n", "s", "k", "x"},
      {"quotes then comment", "[s]\nk = \"x\" # c\n", "s", "k", "x"},
      {"inner quote keeps both", "[s]\nk = \"a\"b\"\n", "s", "k", "\"a\"b\""},
      {"mixed quotes kept", "[s]\nk = \"a'\n", "s", "k", "\"a'"},
      {"lone quote kept", "[s]\nk = \"\n", "s", "k", "\""},
      {"empty quotes", "[s]\nk = \"\"\n", "s", "k", ""},
      {"other quote inside", "[s]\nk = \"it's\"\n", "s", "k", "it's"},
      {"continuation", "[s]\nk = abc \\\n   def\n", "s", "k", "abc def"},
      {"continuation twice", "[s]\nk = a\\\nb\\\nc\nj = 1\n", "s", "k", "abc"},
      {"continuation then comment", "[s]\nk = a\\\nb # c\n", "s", "k", "ab"},
      {"continuation at the end", "[s]\nk = a\\", "s", "k", "a"},
      {"continuation consumes the line", "[s]\nk = a\\\nj = 1\n", "s", "j", std::nullopt},
      {"triple quotes literal", "[s]\nk = \"\"\"a # b ; 'c'\"\"\"\n", "s", "k", "a # b ; 'c'"},
      {"triple quotes over lines", "[s]\nk = \"\"\"one\n  two # x\nthree\"\"\" \nj = 1\n", "s", "k",
       "one\n  two # x\nthree"},
      {"after triple quotes", "[s]\nk = \"\"\"one\ntwo\"\"\"\nj = 1\n", "s", "j", "1"},
      {"back-quotes literal", "[s]\nk = `p#w;d\"`\n", "s", "k", "p#w;d\""},
      {"back-quotes over lines", "[s]\nk = `a\n[b]\nc`\n", "s", "k", "a\n[b]\nc"},
      {"back-quotes swallow headers", "[s]\nk = `a\n[b]\nc`\n", "b", "c", std::nullopt},
      {"back-quote not at start", "[s]\nk = a`#b`\n", "s", "k", "a`"},
      {"reference same section", "[s]\nbase = /srv\nk = %(base)s/data\n", "s", "k", "/srv/data"},
      {"reference forward", "[s]\nk = %(base)s/data\nbase = /srv\n", "s", "k", "/srv/data"},
      {"reference to DEFAULT", "base = /d\n[s]\nk = %(base)s/x\n", "s", "k", "/d/x"},
      {"same section first", "base = /d\n[s]\nbase = /s\nk = %(base)s\n", "s", "k", "/s"},
      {"self reference uses DEFAULT", "k = /d\n[s]\nk = %(k)s/x\n", "s", "k", "/d/x"},
      {"nested references", "[s]\na = %(b)s1\nb = %(c)s2\nc = 3\n", "s", "a", "321"},
      {"several references", "[s]\nu = me\nh = db\nk = %(u)s@%(h)s:%(u)s\n", "s", "k", "me@db:me"},
      {"unresolved stops", "[s]\na = A\nk = %(a)s %(nope)s %(a)s\n", "s", "k", "A %(nope)s %(a)s"},
      {"other section not used", "[o]\nx = 1\n[s]\nk = %(x)s\n", "s", "k", "%(x)s"},
      {"not a reference", "[s]\na = A\nk = %(a) %()s %(a)d 100%\n", "s", "k",
       "%(a) %()s %(a)d 100%"},
      {"reference after non-reference", "[s]\na = A\nk = %(x) %(a)s\n", "s", "k", "%(x) A"},
      {"references in literal values", "[s]\na = A\nk = `%(a)s#`\n", "s", "k", "A#"},
      {"self reference in DEFAULT stays", "k = %(k)s\n", "DEFAULT", "k", "%(k)s"},
      {"cycle stays bounded", "[s]\na = %(b)s\nb = %(c)s\nc = %(b)s\n", "s", "a", "%(c)s"},
      {"grows 99 rounds", "k = x%(k)s\n", "DEFAULT", "k", std::string(99, 'x') + "x%(k)s"},
  };
  for (const auto& c : cases) {
    Result<File> f = File::Parse(c.content);
    // The message is streamed only when the check fails, so error() is not asked of a successful
    // result. A failure here ends the whole test, since *f below needs a value; a wrong value is
    // reported and the loop goes on.
    ASSERT_TRUE(f.has_value()) << c.what << ": " << f.error().message();
    EXPECT_EQ(valueOf(*f, c.section, c.key), c.want) << c.what;
  }
}

TEST(IniParse, MissingSectionAndKey) {
  Result<File> f = File::Parse("[a]\nx = 1\n");
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->GetSection("b"), nullptr);
  // DEFAULT is not created in advance: here the sole key stands under [a], so nothing has added
  // it.
  EXPECT_EQ(f->GetSection("DEFAULT"), nullptr);
  EXPECT_EQ(f->GetSection("a")->GetKey("y"), nullptr);
  // Empty content still yields one empty line, which the parser skips without adding a section.
  // The temporary result lives until the end of the full expression, long enough for the call on
  // it.
  EXPECT_TRUE(File::Parse("")->Sections().empty());
  EXPECT_TRUE(File::Parse("\xEF\xBB\xBF")->Sections().empty());
}

// The wanted text is the complete message, so a row also pins the line number, counted from 1.
struct ErrorCase {
  const char* what;
  std::string content;
  std::string want;
};

TEST(IniParse, Errors) {
  const ErrorCase cases[] = {
      {"no delimiter", "[s]\nk = 1\njunk\n", "line 3: key line without \"=\" or \":\""},
      {"empty name", "[s]\n= 1\n", "line 2: key line with an empty name"},
      {"blank name", "[s]\n   : 1\n", "line 2: key line with an empty name"},
      {"empty quoted name", "[s]\n\"\" = 1\n", "line 2: key line with an empty name"},
      {"quoted name without delimiter", "[s]\n\"a=b\"\n",
       "line 2: key line without \"=\" or \":\""},
      {"header without bracket", "[kavri\nk = v\n", "line 1: section header without \"]\""},
      {"header after BOM", "\xEF\xBB\xBF\n\n[", "line 3: section header without \"]\""},
      {"unclosed triple quotes", "[s]\nk = \"\"\"abc\n\nd\n",
       "line 2: quoted value without its closing quote"},
      {"unclosed back-quote", "[s]\nk = `abc\n", "line 2: quoted value without its closing quote"},
      {"line after continuation counts", "[s]\nk = a\\\nb\nbad\n",
       "line 4: key line without \"=\" or \":\""},
  };
  for (const auto& c : cases) {
    Result<File> f = File::Parse(c.content);
    ASSERT_FALSE(f.has_value()) << c.what;
    EXPECT_EQ(f.error().message(), c.want) << c.what;
  }
}

TEST(IniParse, ErrorNeverShowsTheLine) {
  // The line has no delimiter, so it fails in splitKey, where the whole line is at hand but must
  // stay out of the message.
  Result<File> f = File::Parse("[kavri]\npassword s3cr3t\n");
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().message().find("s3cr3t"), std::string::npos);
}

// A chain of keys each referring twice to the next doubles the text every round.
TEST(IniReferences, DoublingEndsWithALoadError) {
  std::string content = "[s]\n";
  // Fully expanded, k0 would be 2^60 copies of the eight bytes in k60, or 2^63 bytes. At about
  // seven bytes a reference, some 17 doublings pass the 1048576-byte bound, well before the 99
  // rounds run out, so it is the size bound that ends the work.
  for (int i = 0; i < 60; ++i) {
    content += "k" + std::to_string(i) + " = %(k" + std::to_string(i + 1) + ")s%(k" +
               std::to_string(i + 1) + ")s\n";
  }
  content += "k60 = xxxxxxxx\n";
  Result<File> f = File::Parse(content);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().message(),
            "key \"k0\" in section \"s\": references expand past 1048576 bytes");
}

TEST(IniReferences, DoublingInDefaultSelfReference) {
  Result<File> f = File::Parse("k = %(k)s%(k)s\n");
  ASSERT_FALSE(f.has_value());
  // Matches just the wording that the per-value and the whole-file message share, so the test does
  // not depend on which bound is hit first.
  EXPECT_NE(f.error().message().find("references expand past"), std::string::npos);
}

// Many keys that each stay under the per-value bound still share one bound for the file.
TEST(IniReferences, TotalExpansionIsBounded) {
  std::string content = "[s]\nb = " + std::string(60000, 'b') + "\n";
  // Eight times 60000 makes a 480000 bytes long, under the bound of 1048576 for one value. The 50
  // keys that copy it would need 24000000 bytes, and 35 values of that size already pass 16777216.
  // The message names no key because the bound belongs to the file.
  content += "a = %(b)s%(b)s%(b)s%(b)s%(b)s%(b)s%(b)s%(b)s\n";
  for (int i = 0; i < 50; ++i) content += "k" + std::to_string(i) + " = %(a)s\n";
  Result<File> f = File::Parse(content);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().message(), "references expand past 16777216 bytes in all");
}

TEST(IniReferences, LargeButBoundedExpansionLoads) {
  std::string content = "[s]\nb = " + std::string(1000, 'b') + "\n";
  // The counterpart that must load: a is 8000 bytes and its 100 copies add 800000, below both
  // bounds. Checking k99, the last key, shows that expansion reached the end of the file.
  content += "a = %(b)s%(b)s%(b)s%(b)s%(b)s%(b)s%(b)s%(b)s\n";
  for (int i = 0; i < 100; ++i) content += "k" + std::to_string(i) + " = %(a)s\n";
  Result<File> f = File::Parse(content);
  ASSERT_TRUE(f.has_value()) << f.error().message();
  EXPECT_EQ(valueOf(*f, "s", "k99")->size(), 8000u);
}

class IniLoad : public TempDirTest {
 protected:
  std::string put(const std::string& name, const std::string& content) {
    std::string p = dir_ + "/" + name;
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the path is handed to Load. Binary mode keeps the bytes as given.
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
};

TEST_F(IniLoad, ReadsAFile) {
  Result<File> f = File::Load(put("dsn.ini", "[kavri]\nhost = h\n"));
  ASSERT_TRUE(f.has_value()) << f.error().message();
  EXPECT_EQ(valueOf(*f, "kavri", "host"), "h");
}

TEST_F(IniLoad, Errors) {
  std::string bad = put("bad.ini", "[kavri\n");
  // One byte over the limit and exactly at it, to pin the boundary. Filled with "#", the content
  // is a single comment line, so the smaller file has nothing in it that could fail to parse.
  std::string huge = put("huge.ini", std::string(kMaxFileBytes + 1, '#'));
  std::string fits = put("fits.ini", std::string(kMaxFileBytes, '#'));
  // The rows fail at different stages: a missing file at open, a directory at its first read, a
  // bad header in the parser. /dev/zero never ends, so the size limit is what stops the read.
  struct {
    std::string path, want;
  } cases[] = {
      {dir_ + "/missing.ini", "open " + dir_ + "/missing.ini: no such file or directory"},
      {dir_, "read " + dir_ + ": is a directory"},
      {bad, "parse " + bad + ": line 1: section header without \"]\""},
      {huge, "read " + huge + ": file is larger than 4194304 bytes"},
      {"/dev/zero", "read /dev/zero: file is larger than 4194304 bytes"},
  };
  for (const auto& c : cases) {
    Result<File> f = File::Load(c.path);
    ASSERT_FALSE(f.has_value()) << c.path;
    EXPECT_EQ(f.error().message(), c.want);
  }
  EXPECT_TRUE(File::Load(fits).has_value());
}

TEST_F(IniLoad, FifoWithoutWriterReadsEmpty) {
  std::string p = dir_ + "/fifo";
  // No process opens the FIFO for writing, so a blocking open for reading would wait forever. With
  // O_NONBLOCK the open succeeds at once and the read reports end of file, which parses as empty
  // content.
  ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
  Result<File> f = File::Load(p);
  ASSERT_TRUE(f.has_value()) << f.error().message();
  EXPECT_TRUE(f->Sections().empty());
}

// Root reads every file, so as root the load runs in a child that has dropped to "nobody".
TEST_F(IniLoad, UnreadableFile) {
  std::string p = put("secret.ini", "[kavri]\n");
  ASSERT_EQ(chmod(p.c_str(), 0), 0);
  // Lets other users search the directory. Otherwise the child could be refused by the directory
  // instead of the file, and the same message would let the test pass for the wrong reason.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  std::string want = "open " + p + ": permission denied";
  if (geteuid() != 0) {
    Result<File> f = File::Load(p);
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error().message(), want);
    return;
  }
  // The drop cannot be undone, so it happens in a child and leaves this process able to clean up
  // and run further tests.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group goes first, because after setuid the process no longer has the right to change it.
    // Status 3 marks a failed drop, apart from 1 for a wrong result.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    Result<File> f = File::Load(p);
    // A failed check in the child would not reach the parent's test result, so the outcome travels
    // as the exit status. _exit skips destructors and exit handlers, so the child does not tear
    // down the fixture it shares with the parent.
    _exit(!f.has_value() && f.error().message() == want ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The exit status has a meaning only if the child ended by itself and was not killed by a
  // signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kavri::ini
