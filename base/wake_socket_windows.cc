#include "base/wake_socket_windows.h"

#include <windows.h>

namespace ravlon {

SOCKET makeWakeSocket() {
  WSADATA data{};
  if (::WSAStartup(MAKEWORD(1, 1), &data) != 0) return INVALID_SOCKET;
  SOCKET wake = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (wake == INVALID_SOCKET) return wake;
  sockaddr_in self{};
  self.sin_family = AF_INET;
  self.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  int length = sizeof self;
  u_long on = 1;
  if (::bind(wake, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0 ||
      ::getsockname(wake, reinterpret_cast<sockaddr*>(&self), &length) != 0 ||
      ::connect(wake, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0 ||
      ::ioctlsocket(wake, FIONBIO, &on) != 0) {
    ::closesocket(wake);
    return INVALID_SOCKET;
  }
  ::SetHandleInformation(reinterpret_cast<HANDLE>(wake), HANDLE_FLAG_INHERIT, 0);
  return wake;
}

}  // namespace ravlon
