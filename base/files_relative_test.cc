// Replacing files named relative to the working directory, on both
// platforms (the Windows build runs this under wine).
#include <gtest/gtest.h>

#ifdef _WIN32
#include <direct.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <string>

#include "base/files.h"
#include "base/replace_target.h"
#include "testing/test_support.h"

namespace ravlon {
namespace {

using testing::readFile;
using testing::TempDir;

// Returns 0 once the working directory is `path`.
int changeDirectory(const std::string& path) {
#ifdef _WIN32
  return ::_chdir(path.c_str());
#else
  return ::chdir(path.c_str());
#endif
}

int makeDirectory(const std::string& path) {
#ifdef _WIN32
  return ::_mkdir(path.c_str());
#else
  return ::mkdir(path.c_str(), 0700);
#endif
}

// Runs the test in a fresh working directory and goes back after it.
class RelativeNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = currentDirectory();
    ASSERT_FALSE(before_.empty());
    ASSERT_EQ(changeDirectory(dir.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(changeDirectory(before_.c_str()), 0); }

  TempDir dir;

 private:
  std::string before_;
};

TEST_F(RelativeNameTest, ReplaceTakesBareAndRelativeNamesOfNewAndExistingFiles) {
  const std::string sub = std::string("Files") + kPathSeparator + "Morvane.Ini";
  const std::string dotted = std::string(".") + kPathSeparator + "Other.Ini";
  ASSERT_EQ(makeDirectory("Files"), 0);
  for (const std::string& name : {std::string("Morvane.Ini"), sub, dotted}) {
    SCOPED_TRACE(name);
    // First a new file, then the same name over an existing one.
    const Status first = replaceFile(name, "first");
    ASSERT_TRUE(first.ok()) << first.reason();
    EXPECT_EQ(readFile(name), "first");
    const Status second = replaceFile(name, "second");
    ASSERT_TRUE(second.ok()) << second.reason();
    EXPECT_EQ(readFile(name), "second");
  }
}

}  // namespace
}  // namespace ravlon
