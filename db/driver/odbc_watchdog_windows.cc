// The watch thread's waits on Windows: a wake-up socket of its own beside
// the console handler's (base/interrupt_windows.cc) in one select, and the
// process's sockets found by probing its handle values.
#include <windows.h>
#include <winsock2.h>

#include <cstdint>

#include "base/interrupt.h"
#include "base/wake_socket_windows.h"
#include "db/driver/odbc_watchdog.h"

namespace ravlon {

namespace {

// Handle values are multiples of 4, taken from the bottom of the process's
// table; this many free values in a row end the search.
constexpr int kHandleGap = 1024;

}  // namespace

WatchWait::WatchWait() {
  const SOCKET wake = makeWakeSocket();
  if (wake != INVALID_SOCKET) read_ = static_cast<std::intptr_t>(wake);
}

WatchWait::~WatchWait() {
  if (read_ < 0) return;
  ::closesocket(static_cast<SOCKET>(read_));
  ::WSACleanup();
}

void WatchWait::wake() {
  if (read_ < 0) return;
  const char byte = 1;
  ::send(static_cast<SOCKET>(read_), &byte, 1, 0);
}

void WatchWait::wait(int milliseconds, bool watchInterrupt) {
  fd_set readable;
  FD_ZERO(&readable);
  if (read_ >= 0) FD_SET(static_cast<SOCKET>(read_), &readable);
  const int interrupt = watchInterrupt ? interruptWakeFd() : -1;
  if (interrupt >= 0) FD_SET(static_cast<SOCKET>(interrupt), &readable);
  timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
  if (readable.fd_count == 0) {
    // select needs a socket: without one the wait is a plain sleep.
    ::Sleep(static_cast<DWORD>(milliseconds));
    return;
  }
  ::select(0, &readable, nullptr, nullptr, &timeout);
  char drain[64];
  while (read_ >= 0 && ::recv(static_cast<SOCKET>(read_), drain, sizeof drain, 0) > 0) {
  }
}

std::thread startWatchThread(std::function<void()> body) {
  // Console events reach a thread of Windows' own, never this one.
  return std::thread(std::move(body));
}

void shutSockets(const std::vector<int>& sockets) {
  for (int handle : sockets) {
    const auto socket = static_cast<SOCKET>(handle);
    ::shutdown(socket, SD_BOTH);
    // A blocking receive of Windows Sockets is an I/O that waits in the
    // driver's thread: cancelled, it fails at once.
    ::CancelIoEx(reinterpret_cast<HANDLE>(socket), nullptr);
  }
}

std::vector<int> openSockets() {
  // Windows lists no process's sockets: each handle value is asked whether
  // it is one, up to a long run of free values.
  std::vector<int> sockets;
  WSADATA data{};
  if (::WSAStartup(MAKEWORD(1, 1), &data) != 0) return sockets;
  int gap = 0;
  for (std::uintptr_t value = 4; gap < kHandleGap && value <= 0x7FFFFFFC; value += 4) {
    DWORD flags = 0;
    if (!::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
      ++gap;
      continue;
    }
    gap = 0;
    int type = 0;
    int length = sizeof type;
    if (::getsockopt(static_cast<SOCKET>(value), SOL_SOCKET, SO_TYPE,
                     reinterpret_cast<char*>(&type), &length) == 0)
      sockets.push_back(static_cast<int>(value));
  }
  ::WSACleanup();
  return sockets;
}

}  // namespace ravlon
