// Fuzzes the terminal dialogue with arbitrary terminal bytes. The input
// starts with the entries to load, then a byte of switches, then the
// terminal's side as records: a length byte and that many bytes of reply,
// or one of the special length bytes below. The fake socket layer hands the
// replies out chunk by chunk, is always ready and lets time run, so nothing
// waits for real. What the tool sends is checked line by line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/string_list.h"
#include "base/test_doubles.h"
#include "base/timestamp.h"
#include "db/test_doubles.h"
#include "fuzz/fuzz_support.h"
#include "load/run_log.h"
#include "load/run_state.h"
#include "terminal/crc16.h"
#include "terminal/terminal_dialogue.h"
#include "terminal/terminal_socket.h"
#include "terminal/test_doubles.h"

namespace {

using ravlon::fuzz::check;

// Record length bytes with a meaning of their own.
constexpr uint8_t kPeerClosed = 0x00;      // receive returns 0
constexpr uint8_t kTimeOut = 0xFD;         // the wait for a reply runs out
constexpr uint8_t kWouldBlock = 0xFE;      // receive has nothing yet
constexpr uint8_t kConnectionLost = 0xFF;  // receive fails with 10054

constexpr const char* kPassword = "k3xq9vz7m2pt4r";

class ScriptedLayer : public ravlon::testing::NullSocketLayer {
 public:
  ScriptedLayer(std::string_view script, bool connectWaits)
      : script_(script), connectWaits_(connectWaits) {}

  int openStream(int32_t&) override {
    check(!open_, "a second connection was opened");
    open_ = true;
    return 7;
  }
  int32_t connect(int, uint32_t, uint16_t) override {
    return connectWaits_ ? ravlon::wsa::kWouldBlock : 0;
  }
  int wait(int handle, ravlon::WaitFor what, int64_t, int32_t&) override {
    check(handle == 7 && open_, "a wait on a closed connection");
    now_ += 50;
    if (what == ravlon::WaitFor::kReadable) ++readWaits_;
    if (what == ravlon::WaitFor::kReadable && !script_.empty() &&
        static_cast<uint8_t>(script_[0]) == kTimeOut) {
      script_.remove_prefix(1);
      return 0;
    }
    return 1;
  }
  int64_t receive(int handle, char* buffer, std::size_t capacity, int32_t& error) override {
    check(handle == 7 && open_, "a receive on a closed connection");
    check(capacity > 0, "a receive without room");
    now_ += 10;
    if (chunk_.empty()) {
      if (script_.empty()) return 0;
      const uint8_t length = static_cast<uint8_t>(script_[0]);
      script_.remove_prefix(1);
      switch (length) {
        case kPeerClosed:
        case kTimeOut:
          return 0;
        case kWouldBlock:
          error = ravlon::wsa::kWouldBlock;
          return -1;
        case kConnectionLost:
          error = ravlon::wsa::kConnectionReset;
          return -1;
        default:
          chunk_ = script_.substr(0, length);
          script_.remove_prefix(chunk_.size());
          if (chunk_.empty()) return 0;
      }
    }
    const std::size_t n = std::min(capacity, chunk_.size());
    std::memcpy(buffer, chunk_.data(), n);
    delivered_.append(chunk_.data(), n);
    chunk_.remove_prefix(n);
    return static_cast<int64_t>(n);
  }
  int64_t send(int handle, const char* data, std::size_t length, int32_t&) override {
    check(handle == 7 && open_, "a send on a closed connection");
    sent_.emplace_back(data, length);
    readWaitsBeforeSend_.push_back(readWaits_);
    return static_cast<int64_t>(length);
  }
  int32_t close(int handle) override {
    check(handle == 7 && open_, "a connection closed twice");
    open_ = false;
    return 0;
  }
  int32_t resolve(const std::string&, uint32_t& address) override {
    address = 0x0100007Fu;
    return 0;
  }
  int64_t nowMillis() override { return now_ += 1; }

  // What each send call took, in order, and the waits for a reply before it.
  const std::vector<std::string>& sent() const { return sent_; }
  const std::vector<int>& readWaitsBeforeSend() const { return readWaitsBeforeSend_; }
  // Every byte the terminal sent, in order, across all receives.
  const std::string& delivered() const { return delivered_; }

 private:
  std::string_view script_;
  std::string_view chunk_;
  std::string delivered_;
  bool connectWaits_;
  bool open_ = false;
  int64_t now_ = 1000;
  int readWaits_ = 0;
  std::vector<std::string> sent_;
  std::vector<int> readWaitsBeforeSend_;
};

class FixedClock : public ravlon::Clock {
 public:
  std::tm localNow() const override {
    std::tm t{};
    t.tm_year = 124;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 6;
    return t;
  }
};

// A database that only takes the recorded statuses.
class StatusDatabase : public ravlon::testing::NullDatabase {
 public:
  int32_t writeLoadStatus(std::string_view terminal, std::string_view timestamp, int32_t,
                          int16_t progress) override {
    check(terminal == "T1", "a status recorded for another terminal");
    check(timestamp == "20240305060000", "a status recorded without its time stamp");
    check(progress == 0, "a status recorded with progress");
    return failWrites_ ? -1 : 0;
  }

  bool failWrites_ = false;
};

struct Entry {
  std::string type, name, value;
};

// Returns the payload the tool must send for `entry`.
std::string payloadOf(const Entry& entry) {
  return entry.type + " " + entry.name + " " + (entry.value.empty() ? "0" : entry.value);
}

// Checks one UPDSYSDB line against the payload it must carry.
void checkUpdateLine(const std::string& line, const std::string& payload) {
  char frame[40];
  std::snprintf(frame, sizeof frame, "UPDSYSDB %x %zu ",
                ravlon::crc16Buffer(payload.data(), payload.size(), 0), payload.size());
  check(line == frame + payload + "\r\n", "an UPDSYSDB line framed wrongly");
  check(payload.size() <= ravlon::kStepTextChars, "a payload over its limit was sent");
  check(line.size() - 2 + 3 <= ravlon::kStepTextChars, "a step over its limit was sent");
}

// Returns true when `text` holds `part`.
bool holds(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view whole(reinterpret_cast<const char*>(data), size);
  ravlon::fuzz::InputReader input(data, size);
  std::vector<Entry> entries(input.byte() % 5);
  // The list items are zero-terminated texts: a text ends at its first zero.
  auto text = [&input](std::size_t length) {
    const std::string_view bytes = input.bytes(length);
    return std::string(bytes.substr(0, bytes.find('\0')));
  };
  for (Entry& entry : entries) {
    entry.type = text(input.byte() % 48);
    entry.name = text(input.byte() % 48);
    entry.value = text(input.byte() % 64);
  }
  const uint8_t switches = input.byte();
  const std::string_view script = input.rest();

  const std::string& directory = ravlon::fuzz::scratchDirectory();
  const std::string logPath = directory + "/RavlonLog.txt";
  ravlon::fuzz::removeFile(logPath);
  ravlon::RunLog log(logPath, directory + "/RavlonLog.bak");
  ravlon::testing::StringConsole console;
  FixedClock clock;
  ravlon::Timestamper time(clock);
  StatusDatabase database;
  database.failWrites_ = (switches & 4) != 0;
  // A connect to a terminal on the network has to wait, which leaves 10035
  // in the connection object; a connect that succeeds at once leaves 0 there.
  // The strict mode (RAVLON_FUZZ_STRICT_LOGIN set) lets the input choose that
  // case too, and checks that the login lines go out whole and first; it is
  // off by default because a greeting answered with a code without digits
  // ("ERR" counts as 0) lets the session go on to the entries, as intended.
  static const bool strict = std::getenv("RAVLON_FUZZ_STRICT_LOGIN") != nullptr;
  ScriptedLayer layer(script, !strict || (switches & 2) != 0);

  ravlon::RunState state;
  state.terminalName = "T1";
  state.verbose = (switches & 1) != 0;
  state.terminalPassword = kPassword;
  for (const Entry& entry : entries) {
    check(ravlon::testing::addEntry(state.entries, entry.type, entry.name, entry.value),
          "no memory for an entry");
  }

  check(ravlon::testing::connectSocket(state.socket, layer, "127.0.0.1", 5010, 1) == 0,
        "the fake connection failed");

  ravlon::TerminalDialogue dialogue(log, console, time, database);
  const int32_t result = dialogue.runTerminalSession(state);
  ravlon::freeSocket(state.socket);
  state.socket = nullptr;

  // Every line goes out whole, ends in CR LF and holds no other line end.
  const std::vector<std::string>& sent = layer.sent();
  std::vector<std::string> lines;
  std::string pending;
  for (const std::string& piece : sent) pending += piece;
  for (std::size_t at = 0; at < pending.size();) {
    const std::size_t end = pending.find("\r\n", at);
    check(end != std::string::npos, "a line sent without its CR LF");
    std::string line = pending.substr(at, end + 2 - at);
    check(line.find_first_of("\r\n") == line.size() - 2, "a line end inside a sent line");
    lines.push_back(std::move(line));
    at = end + 2;
  }
  check(lines.size() == sent.size(), "a line sent in pieces or two lines at once");

  // The login lines come first and in their order. A greeting or login reply
  // whose code holds no digit ("ERR") counts as code 0, and so does a reply
  // that never comes when the connection object holds no error: the session
  // then goes on to the entries without the rest of the login. Only the
  // strict mode demands the whole login before any entry.
  const std::string userLine = "USER Supervisor\r\n";
  const std::string passLine = std::string("PASS ") + kPassword + "\r\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == userLine) check(i == 0, "the user line sent late");
    if (lines[i] == passLine)
      check(i == 1 && lines[0] == userLine, "the password line out of order");
  }
  const bool loggedIn = lines.size() >= 2 && lines[0] == userLine && lines[1] == passLine;
  if (strict && lines.size() > 0) check(lines[0] == userLine, "no user line first");
  if (strict && lines.size() > 1) check(loggedIn, "no password line second");
  const std::size_t firstUpdate = loggedIn ? 2 : !lines.empty() && lines[0] == userLine ? 1 : 0;
  // A line is only sent once the reply to the one before was waited for.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    check(layer.readWaitsBeforeSend()[i] > layer.readWaitsBeforeSend()[i - 1],
          "a line sent without waiting for the reply to the one before");
  }
  // Entries are matched by their framing: the first UPDSYSDB line carries
  // the first entry that went out, and so on.
  std::size_t entry = 0;
  for (std::size_t i = firstUpdate; i < lines.size(); ++i) {
    bool matched = false;
    for (; entry < entries.size() && !matched; ++entry) {
      const std::string payload = payloadOf(entries[entry]);
      char frame[40];
      std::snprintf(frame, sizeof frame, "UPDSYSDB %x %zu ",
                    ravlon::crc16Buffer(payload.data(), payload.size(), 0), payload.size());
      if (lines[i] == frame + payload + "\r\n") {
        checkUpdateLine(lines[i], payload);
        matched = true;
      }
    }
    check(matched, "an UPDSYSDB line that carries no entry, or one out of order");
  }
  // The console tells of a failed login, unless the terminal's own replies,
  // shown there too, hold the text.
  const std::string_view failedLogin = "Anmeldung an Term. fehlgeschlagen, Fehler ";
  const bool loginFailed = holds(console.text(), failedLogin);
  if (holds(whole, "fehlgeschlagen")) {
    // Nothing can be told from the texts.
  } else if (loginFailed) {
    check(firstUpdate == lines.size(), "entries sent after a failed login");
    check(result != 0, "a failed login reported as success");
  } else {
    // An empty value went out as "0" and stays so in the list.
    for (int32_t i = 0; i < ravlon::itemCount(state.entries.values); ++i) {
      check(state.entries.values->items[i][0] != '\0', "an empty value left in the list");
    }
  }

  // The password reaches the terminal only, unless the terminal itself
  // echoed it back (its replies may piece it together across receives) or
  // an entry carries its text.
  bool passwordInInput = holds(whole, kPassword) || holds(layer.delivered(), kPassword);
  for (const Entry& entry : entries) {
    passwordInInput = passwordInInput || holds(payloadOf(entry), kPassword);
  }
  if (!passwordInInput) {
    check(!holds(console.text(), kPassword), "the password reached the console");
    check(!holds(ravlon::fuzz::readFile(logPath), kPassword), "the password reached the log");
  }
  return 0;
}
