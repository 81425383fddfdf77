/*
 * Checks how POSIX and resolver error numbers are translated into Windows Sockets numbers. The
 * expected codes are written as plain numbers, not as the header's constants, so a wrong constant
 * is noticed too.
 */
#include "terminal/socket_errors.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>

namespace ravlon {
namespace {

TEST(SocketErrors, PosixNumbersBecomeWindowsSocketsNumbers) {
  const struct {
    int posix;
    int32_t code;
  } cases[] = {
      {EWOULDBLOCK, 10035},   {EAGAIN, 10035},    {EINPROGRESS, 10035},  {EINTR, 10004},
      {EBADF, 10009},         {EACCES, 10013},    {EFAULT, 10014},       {EINVAL, 10022},
      {EMFILE, 10024},        {ENOTSOCK, 10038},  {EAFNOSUPPORT, 10047}, {EADDRINUSE, 10048},
      {EADDRNOTAVAIL, 10049}, {ENETDOWN, 10050},  {ENETUNREACH, 10051},  {ECONNABORTED, 10053},
      {ECONNRESET, 10054},    {EPIPE, 10054},     {ENOBUFS, 10055},      {EISCONN, 10056},
      {ENOTCONN, 10057},      {ETIMEDOUT, 10060}, {ECONNREFUSED, 10061}, {EHOSTDOWN, 10064},
      {EHOSTUNREACH, 10065},
  };
  // The errno value is added to the message because the loop would otherwise not show which pair
  // failed. EPIPE and ECONNRESET share 10054.
  for (const auto& c : cases) EXPECT_EQ(windowsSocketsCode(c.posix), c.code) << c.posix;
}

TEST(SocketErrors, UnlistedErrorsStayOutsideTheWindowsSocketsRange) {
  // EDEADLK is 35 on Linux: it must not pass for 10035.
  EXPECT_EQ(windowsSocketsCode(EDEADLK), kUnmappedErrorBase + EDEADLK);
  EXPECT_EQ(windowsSocketsCode(ENOSPC), kUnmappedErrorBase + ENOSPC);
}

// EAI_SYSTEM means that the cause is in errno, so only that case uses the second argument:
// ECONNREFUSED gives 10061. EAI_SERVICE is reported like EAI_FAIL.
TEST(SocketErrors, ResolverResults) {
  EXPECT_EQ(resolverCode(EAI_NONAME, 0), 11001);
  EXPECT_EQ(resolverCode(EAI_AGAIN, 0), 11002);
  EXPECT_EQ(resolverCode(EAI_FAIL, 0), 11003);
#ifdef EAI_NODATA
  EXPECT_EQ(resolverCode(EAI_NODATA, 0), 11004);
#endif
  EXPECT_EQ(resolverCode(EAI_SYSTEM, ECONNREFUSED), 10061);
  EXPECT_EQ(resolverCode(EAI_SERVICE, 0), 11003);
}

}  // namespace
}  // namespace ravlon
