// Running part of a test as another user (POSIX).
#pragma once

#include <sys/types.h>

#include <functional>

namespace ravlon::testing {

// The user and group nobody.
inline constexpr uid_t kNobody = 65534;

// Returns the exit status of `body` run in a child process as user and group
// nobody without supplementary groups (as this user when the test does not
// run as root); -1 when the child did not exit.
int asNobody(const std::function<int()>& body);

}  // namespace ravlon::testing
