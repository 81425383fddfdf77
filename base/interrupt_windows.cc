// The run's reaction to Ctrl-C, Ctrl-Break and the closing of its console
// (and to log-off and shut-down), for the Windows build. Windows calls the
// handler on a thread of its own: it records the event as the signal the C
// library names for it and wakes every bounded wait through a loopback
// datagram socket, which the socket layer's select watches beside the
// terminal's socket. A further event only counts as come: the run's way to
// its end has a bound of its own.
#include <windows.h>
#include <winsock2.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "base/interrupt.h"
#include "base/wake_socket_windows.h"

namespace ravlon {

namespace {

std::atomic<int> receivedSignal{0};
// When the first event came, in WaitClock's nanoseconds.
std::atomic<int64_t> signalNanos{0};
// A UDP socket bound to a loopback port and connected to itself: one
// datagram sent to it makes it readable until the process ends.
SOCKET wakeSocket = INVALID_SOCKET;
// Set once no wait may end for an event any more.
std::atomic<bool> waitsUninterruptible{false};

// The signal number that stands for a console event.
int signalOf(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      return SIGINT;
    case CTRL_BREAK_EVENT:
      return SIGBREAK;
    default:  // the console closes, the user logs off, the system shuts down
      return SIGTERM;
  }
}

BOOL WINAPI onConsoleEvent(DWORD event) {
  const int signal = signalOf(event);
  int expected = 0;
  const int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(WaitClock::now().time_since_epoch())
          .count();
  int64_t none = 0;
  signalNanos.compare_exchange_strong(none, now > 0 ? now : 1);
  if (receivedSignal.compare_exchange_strong(expected, signal) && wakeSocket != INVALID_SOCKET) {
    const char byte = 1;
    ::send(wakeSocket, &byte, 1, 0);
  }
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // After a close, log-off or shut-down event Windows ends the process as
  // soon as this handler returns, and after about 5 seconds in any case:
  // the handler holds on so that the run can write its end meanwhile; the
  // run's own exit ends this thread with the process.
  ::Sleep(10000);
  return TRUE;
}

}  // namespace

const std::vector<int>& stopSignals() {
  static const std::vector<int> signals = {SIGINT, SIGBREAK, SIGTERM};
  return signals;
}

int installStopHandler(StopHandler handler) {
  // The C library turns Ctrl-C and Ctrl-Break into SIGINT and SIGBREAK;
  // Windows has no SIGPIPE or SIGXFSZ to ignore.
  int failure = 0;
  for (int signal : stopSignals()) {
    if (std::signal(signal, handler) == SIG_ERR && failure == 0) failure = errno;
  }
  return failure;
}

int installInterruptHandlers() {
  if (wakeSocket == INVALID_SOCKET) wakeSocket = makeWakeSocket();
  if (wakeSocket == INVALID_SOCKET) return static_cast<int>(::WSAGetLastError());
  if (!::SetConsoleCtrlHandler(onConsoleEvent, TRUE)) return static_cast<int>(::GetLastError());
  return 0;
}

int interruptSignal() {
  return receivedSignal.load();
}

int interruptWakeFd() {
  // Windows keeps a handle's significant bits in its low 32 bits.
  if (waitsUninterruptible.load() || wakeSocket == INVALID_SOCKET) return -1;
  return static_cast<int>(wakeSocket);
}

namespace interrupt_detail {

int64_t firstSignalNanos() {
  return receivedSignal.load() != 0 ? signalNanos.load() : 0;
}

void stopWatchingSignals() {
  waitsUninterruptible = true;
}

}  // namespace interrupt_detail

std::string signalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";  // Ctrl-C
    case SIGBREAK:
      return "SIGBREAK";  // Ctrl-Break
    case SIGTERM:
      return "SIGTERM";  // console closed, log-off, shut-down
    default:
      return "SIG" + std::to_string(signal);
  }
}

int interruptExitCode(int /*signal*/) {
  // What Windows itself reports for a program ended by Ctrl-C.
  return static_cast<int>(0xC000013Au);
}

int openWakePipe(WakePipe& pipe) {
  // The loopback datagram socket the waits of this build watch; both ends
  // are the one socket.
  const SOCKET socket = makeWakeSocket();
  if (socket == INVALID_SOCKET) return static_cast<int>(::WSAGetLastError());
  pipe.readFd = static_cast<int>(socket);
  pipe.writeFd = pipe.readFd;
  return 0;
}

void wakeUp(const WakePipe& pipe) {
  if (pipe.writeFd < 0) return;
  const int saved = errno;
  const char byte = 1;
  ::send(static_cast<SOCKET>(pipe.writeFd), &byte, 1, 0);
  errno = saved;
}

void drainWakePipe(const WakePipe& pipe) {
  char buffer[64];
  while (pipe.readFd >= 0 &&
         ::recv(static_cast<SOCKET>(pipe.readFd), buffer, sizeof buffer, 0) > 0) {
  }
}

}  // namespace ravlon
