// A wake-up for the waits of the Windows build, which select() watches
// beside other sockets: a UDP socket bound to a loopback port and connected
// to itself, so that a datagram sent to it makes it readable.
#pragma once

#include <winsock2.h>

namespace ravlon {

// Returns a new non-blocking, non-inherited wake-up socket (Windows Sockets
// started for it), or INVALID_SOCKET when none can be made.
SOCKET makeWakeSocket();

}  // namespace ravlon
