/*
 * Tests the page command at two levels: parsePageOptions on bare argument lists, and
 * runPageCommand on real files. The fixture gives each of its tests a new folder under /tmp and
 * removes it afterwards, so the tests share no files. The command is judged by its exit code and
 * by what it leaves on disk.
 */
#include "fleet/cli/page_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ravlon::fleet {
namespace {

// The whole message is compared, not a fragment, so a change of wording in parsePageOptions has to
// be repeated here.
TEST(PageOptions, RefusedArguments) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"r.json"}, "the page is missing (--output FILE)"},
      {{"--output", "p.html"}, "no report given"},
      {{"--output"}, "option --output needs a value"},
      {{"--output=", "r.json"}, "option --output needs a non-empty value"},
      {{"-o", "p.html", "--metrics", "", "r.json"}, "option --metrics needs a non-empty value"},
      {{"-o", "p.html", "--jobs", "2", "r.json"}, "unknown option: --jobs"},
      {{"-o", "p.html", ""}, "an empty report name"},
      {{"--help=yes"}, "option --help takes no value"},
  };
  for (const auto& c : cases) {
    // A new struct for each case, because parsing appends report names and would carry them into
    // the next.
    PageOptions options;
    const Status parsed = parsePageOptions(c.args, options);
    EXPECT_FALSE(parsed.ok()) << c.error;
    EXPECT_EQ(parsed.reason(), c.error);
  }
}

// The first report stands before the options and the second after "--", where "-b" is a name
// despite its dash.
TEST(PageOptions, ReportsInOrderAndAfterTheEndOfOptions) {
  PageOptions options;
  ASSERT_TRUE(
      parsePageOptions({"a.json", "--output=p.html", "--metrics", "m.prom", "--", "-b"}, options)
          .ok());
  EXPECT_EQ(options.outputPath, "p.html");
  EXPECT_EQ(options.metricsPath, "m.prom");
  EXPECT_EQ(options.reportPaths, (std::vector<std::string>{"a.json", "-b"}));
}

// A folder of its own for the files of one test.
class PageCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char folder[] = "/tmp/ravlon-page-test-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    dir_ = folder;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void write(const std::string& name, const std::string& text) const {
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file before the command under test opens it.
    std::ofstream(path(name), std::ios::binary) << text;
  }
  // Yields an empty string for a file that cannot be opened.
  std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string dir_;
};

// One report line for a terminal that failed, ending in CR LF. Its reason is the text looked for
// in the page.
constexpr const char* kLine =
    "{\"terminal\":\"t1\",\"outcome\":\"failed\",\"tries\":1,\"reason\":\"row status 530\"}\r\n";

TEST_F(PageCommandTest, WritesThePage) {
  write("r.json", kLine);
  write("m.prom",
        "ravlon_fleet_terminal_last_success_timestamp_seconds{terminal=\"t1\"} 1799020800\n");
  // A terminal that did not load still gives 0, as the page itself was written.
  EXPECT_EQ(
      runPageCommand({"--output", path("p.html"), "--metrics", path("m.prom"), path("r.json")}), 0);
  const std::string page = read("p.html");
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(page.find("row status 530"), std::string::npos);
  EXPECT_NE(page.find("<th>last loaded</th>"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(path("p.html").c_str(), &info), 0);
  // The umask can be read only by setting it, so it is put to 0 and restored at once. With a mask
  // of 022 the expected mode is 0666 & ~022 = 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST_F(PageCommandTest, RefusesWhatItCannotReadOrMustNotWrite) {
  write("r.json", kLine);
  write("bad.json", "no report\r\nat all\r\n");
  write("old.html", "the old page");
  // Writing through the link would change its target, so the case using it watches old.html.
  ASSERT_EQ(::symlink(path("old.html").c_str(), path("link.html").c_str()), 0);
  // Opening a FIFO for writing normally waits for a reader, and there is none: a command that did
  // so would hang this test.
  ASSERT_EQ(::mkfifo(path("fifo.html").c_str(), 0600), 0);
  const struct {
    std::vector<std::string> args;
    std::string untouched;  // a file that must keep its content
  } cases[] = {
      {{"-o", path("r.json"), path("r.json")}, "r.json"},
      {{"-o", path("link.html"), path("r.json")}, "old.html"},
      {{"-o", path("fifo.html"), path("r.json")}, ""},
      {{"-o", path("no/such/p.html"), path("r.json")}, ""},
      {{"-o", path("p.html"), path("missing.json")}, ""},
      {{"-o", path("p.html"), dir_}, ""},
      {{"-o", path("p.html"), path("bad.json")}, ""},
      {{"-o", path("p.html"), "--metrics", path("missing.prom"), path("r.json")}, ""},
  };
  for (const auto& c : cases) {
    // Taken before the run, so the comparison below shows whether a refused command changed the
    // file.
    const std::string before = c.untouched.empty() ? "" : read(c.untouched);
    // args[1] is the output path in every row, which identifies the case in a failure message.
    EXPECT_EQ(runPageCommand(c.args), 2) << c.args[1];
    if (!c.untouched.empty()) {
      EXPECT_EQ(read(c.untouched), before) << c.args[1];
    }
  }
  // No refused case wrote a page.
  EXPECT_EQ(::access(path("p.html").c_str(), F_OK), -1);
}

}  // namespace
}  // namespace ravlon::fleet
