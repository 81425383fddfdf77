// Test doubles and helpers of the terminal link, shared by the tests of every
// folder and the fuzz targets.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/string_list.h"
#include "load/run_state.h"
#include "terminal/socket_errors.h"
#include "terminal/socket_layer.h"
#include "terminal/terminal_socket.h"

namespace ravlon::testing {

// Sets the process-wide socketLayerStarted for one test and puts the value
// back when it goes, however the test ends.
class SocketLayerStartedScope {
 public:
  explicit SocketLayerStartedScope(bool started) : saved_(socketLayerStarted) {
    socketLayerStarted = started;
  }
  ~SocketLayerStartedScope() { socketLayerStarted = saved_; }
  SocketLayerStartedScope(const SocketLayerStartedScope&) = delete;
  SocketLayerStartedScope& operator=(const SocketLayerStartedScope&) = delete;

 private:
  bool saved_;
};

// A TerminalSocket of a test, freed when it goes.
struct SocketFree {
  void operator()(TerminalSocket* socket) const { freeSocket(socket); }
};
using SocketPtr = std::unique_ptr<TerminalSocket, SocketFree>;

// A socket layer whose calls all succeed at once: the handle 7, a connect
// that completes at once, waits that are ready, a peer that takes every byte
// and sends none, every dotted text 127.0.0.1, no name resolving, a clock
// that stands still. Test doubles derive from it and override only the calls
// they observe.
class NullSocketLayer : public SocketLayer {
 public:
  static constexpr int kHandle = 7;
  static constexpr uint32_t kLoopback = 0x0100007Fu;  // 127.0.0.1, network byte order

  int32_t startup() override { return 0; }
  int openStream(int32_t&) override { return kHandle; }
  int32_t setNonBlocking(int) override { return 0; }
  int32_t connect(int, uint32_t, uint16_t) override { return 0; }
  int wait(int, WaitFor, int64_t, int32_t&) override { return 1; }
  int32_t pendingError(int) override { return 0; }
  int64_t receive(int, char*, std::size_t, int32_t&) override { return 0; }
  int64_t send(int, const char*, std::size_t length, int32_t&) override {
    return static_cast<int64_t>(length);
  }
  int32_t close(int) override { return 0; }
  int32_t resolve(const std::string&, uint32_t&) override { return wsa::kHostNotFound; }
  uint32_t parseDotted(const std::string&) override { return kLoopback; }
  int64_t nowMillis() override { return 0; }
};

// A socket layer that hands every call to `target`; test doubles derive from
// it to watch a real layer.
class ForwardingSocketLayer : public SocketLayer {
 public:
  explicit ForwardingSocketLayer(SocketLayer& target) : target_(target) {}

  int32_t startup() override { return target_.startup(); }
  int openStream(int32_t& error) override { return target_.openStream(error); }
  int32_t setNonBlocking(int handle) override { return target_.setNonBlocking(handle); }
  int32_t connect(int handle, uint32_t address, uint16_t port) override {
    return target_.connect(handle, address, port);
  }
  int wait(int handle, WaitFor what, int64_t millis, int32_t& error) override {
    return target_.wait(handle, what, millis, error);
  }
  int32_t pendingError(int handle) override { return target_.pendingError(handle); }
  int64_t receive(int handle, char* buffer, std::size_t capacity, int32_t& error) override {
    return target_.receive(handle, buffer, capacity, error);
  }
  int64_t send(int handle, const char* data, std::size_t length, int32_t& error) override {
    return target_.send(handle, data, length, error);
  }
  int32_t close(int handle) override { return target_.close(handle); }
  int32_t resolve(const std::string& name, uint32_t& address) override {
    return target_.resolve(name, address);
  }
  uint32_t parseDotted(const std::string& text) override { return target_.parseDotted(text); }
  int64_t nowMillis() override { return target_.nowMillis(); }

 private:
  SocketLayer& target_;
};

// Returns true when the entry (type, name, value) was added to `entries`.
inline bool addEntry(EntryLists& entries, std::string_view type, std::string_view name,
                     std::string_view value) {
  return append(entries.types, type) == 1 && append(entries.names, name) == 1 &&
         append(entries.values, value) == 1;
}

// Returns a new socket on `layer`, set to `address`, `port` and
// `timeoutSeconds`, after its connect: 0, or the code of the step that
// failed. `socket` is null only when the socket could not be made.
inline int32_t connectSocket(TerminalSocket*& socket, SocketLayer& layer,
                             const std::string& address, uint32_t port, int32_t timeoutSeconds) {
  int32_t error = 0;
  socket = createSocket(error, layer);
  if (socket == nullptr) return error;
  if (int32_t r = setDottedAddress(socket, address); r != 0) return r;
  if (int32_t r = setPort(socket, port); r != 0) return r;
  if (int32_t r = setTimeout(socket, timeoutSeconds); r != 0) return r;
  return openConnection(socket);
}

}  // namespace ravlon::testing
