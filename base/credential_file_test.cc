// Credentials as systemd writes them: root-owned, mode 0400, and an access
// list that gives the unit's user read (stat then shows 0440). The files are
// made with setfacl, so the cases need root and a file system with ACLs.
#include "base/credential_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/secrets.h"
#include "base/test_doubles.h"
#include "testing/test_support.h"

namespace ravlon {
namespace {

using Kind = SecretResult::Kind;

// Returns true once `command` ran and succeeded.
bool run(const std::string& command) {
  return std::system((command + " 2>/dev/null").c_str()) == 0;
}

TEST(CredentialFileTest, AcceptsExactlyWhatSystemdWrites) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make root-owned credential files";
  if (!run("command -v setfacl >/dev/null")) GTEST_SKIP() << "setfacl is not installed";
  testing::TempDir dir;
  const std::string credentials = dir.file("credentials");
  const std::string elsewhere = dir.file("elsewhere");
  ASSERT_EQ(::mkdir(credentials.c_str(), 0500), 0);
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  const std::string me = std::to_string(::geteuid());

  struct Case {
    const char* name;
    const char* directory;  // where the file lies: "credentials" or "elsewhere"
    std::string acl;        // setfacl -m argument; empty: none
    int mode;               // chmod before the access list
    bool ownedByRoot;
    bool credentialsSet;  // CREDENTIALS_DIRECTORY names the credentials folder
    Kind kind;
  };
  const Case cases[] = {
      {"AsSystemdWritesIt", "credentials", "u:" + me + ":r", 0400, true, true, Kind::kFound},
      {"NoCredentialsDirectorySet", "credentials", "u:" + me + ":r", 0400, true, false,
       Kind::kRefusedFile},
      {"OutsideTheCredentialsDirectory", "elsewhere", "u:" + me + ":r", 0400, true, true,
       Kind::kRefusedFile},
      {"NoAccessListGroupMayRead", "credentials", "", 0440, true, true, Kind::kRefusedFile},
      {"AnotherUserMayRead", "credentials", "u:" + me + ":r,u:65534:r", 0400, true, true,
       Kind::kRefusedFile},
      {"ANamedGroupMayRead", "credentials", "u:" + me + ":r,g:65534:r", 0400, true, true,
       Kind::kRefusedFile},
      {"OwningGroupMayRead", "credentials", "u:" + me + ":r,g::r", 0400, true, true,
       Kind::kRefusedFile},
      {"UserMayWrite", "credentials", "u:" + me + ":rw", 0400, true, true, Kind::kRefusedFile},
      {"NotOwnedByRoot", "credentials", "u:" + me + ":r", 0400, false, true, Kind::kRefusedFile},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.directory) + "/key" + std::to_string(++number);
    ASSERT_TRUE(testing::writeFile(path, "CREDKEY\n"));
    ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(c.mode)), 0);
    if (!c.ownedByRoot) {
      ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }
    if (!c.acl.empty() && !run("setfacl -m " + c.acl + " " + path)) {
      GTEST_SKIP() << "this file system takes no access lists";
    }
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    if (!c.acl.empty() && c.acl.find("rw") == std::string::npos) {
      ASSERT_EQ(info.st_mode & 07777, 0440u);  // what stat shows of such a file
    }
    testing::MapEnvironment env;
    env.values["RAVLON_SETTINGS_KEY_FILE"] = path;
    if (c.credentialsSet) env.values["CREDENTIALS_DIRECTORY"] = credentials;
    const SecretResult result = readSecret(env, "RAVLON_SETTINGS_KEY");
    EXPECT_EQ(result.kind, c.kind);
    EXPECT_EQ(result.value.view(), c.kind == Kind::kFound ? "CREDKEY" : "");
  }
}

}  // namespace
}  // namespace ravlon
