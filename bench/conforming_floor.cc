// ravlon-conforming-floor: the least a "*STO" load on SQLite can cost when it
// does all that a run must do and show, the benchmark's yardstick for the
// tool. Every piece of I/O is written out plainly, one system call where the
// tool's work needs one, and nothing else is done:
//
// - first thing, the process is made non-dumpable and its core limit set to
//   0, descriptors 0 to 2 are checked (opened on /dev/null when closed), the
//   signal handlers with their wake-up pipe are installed, SIGPIPE ignored;
// - every log line is its own open for appending (no link followed, no
//   blocking, no controlling terminal), type check, write, offset taken for
//   the rollover, close; the lines are the tool's, byte for byte;
// - the settings file is read anew for each of LOGIN, PASS, DB_SYSTEM and
//   NET8, each value deciphered (the project's decipher);
// - SQLite: the file attached as schema KVSYSTEM with a busy handler, the
//   site query read row by row, the start mark in its own transaction,
//   committed at once, the end mark the same way (the final commit then has
//   nothing left to do);
// - the terminal: a non-blocking socket, the connect wait, and for every
//   step the reply wait (poll with the wake-up pipe, then recv) and after
//   every send the send wait, the tool's framing (the project's CRC-16).
//
// It runs in the installation's working directory like the tool, prints the
// tool's result line and exits 0 after a full load; any failure prints a
// line and exits 1. The tool's checks of bad input are no part of a good
// run and are left out.
//
// Usage: ravlon-conforming-floor USER TERMINAL *STO
// Settings key and terminal password come from RAVLON_SETTINGS_KEY and
// RAVLON_TERMINAL_PASSWORD.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/latin1.h"
#include "settings/blowfish.h"
#include "terminal/crc16.h"

namespace {

constexpr const char* kLogPath = "../../Morvane_php/log/RavlonLog.txt";
constexpr const char* kSettingsPath = "../../Files/Morvane.Ini";
constexpr int kTimeoutMillis = 30000;
constexpr std::size_t kReplyCapacity = 2000;
constexpr std::size_t kLineChars = 199;
constexpr std::size_t kLoggedReplyChars = 190;

volatile sig_atomic_t receivedSignal = 0;
int wakeRead = -1;
int wakeWrite = -1;

void onSignal(int signal) {
  receivedSignal = signal;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(wakeWrite, &byte, 1);
}

[[noreturn]] void fail(const char* what) {
  std::printf("ravlon-conforming-floor: %s\n", what);
  std::fflush(stdout);
  std::exit(1);
}

// One log line: open, type check, write, offset, close. The bytes come with
// their CR LF line ends already in place.
void writeLog(const char* bytes, std::size_t length) {
  const int fd =
      ::open(kLogPath,
             O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd < 0) return;
  struct statx info {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE, &info) == 0 && S_ISREG(info.stx_mode) &&
      ::write(fd, bytes, length) == static_cast<ssize_t>(length)) {
    // A run past the rollover size would move the log here; the benchmark's
    // logs never get there.
    [[maybe_unused]] const off_t size = ::lseek(fd, 0, SEEK_CUR);
  }
  ::close(fd);
}

// Logs `text`, every LF stored as CR LF, plus the line end.
void logText(std::string_view text) {
  char stored[2 * kLineChars + 8];
  std::size_t n = 0;
  for (char c : text.substr(0, kLineChars)) {
    if (c == '\n') stored[n++] = '\r';
    stored[n++] = c;
  }
  stored[n++] = '\r';
  stored[n++] = '\n';
  writeLog(stored, n);
}

// The local time as 14 digits, day first or year first.
void timestamp(char (&out)[64], bool dayFirst) {
  const time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  const int year = local.tm_year + 1900;
  if (dayFirst) {
    std::snprintf(out, sizeof out, "%02d%02d%04d%02d%02d%02d", local.tm_mday, local.tm_mon + 1,
                  year, local.tm_hour, local.tm_min, local.tm_sec);
  } else {
    std::snprintf(out, sizeof out, "%04d%02d%02d%02d%02d%02d", year, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  }
}

// Reads the settings file anew and returns the deciphered value of the
// first record whose key is `key`, section empty or index 0.
std::string readSetting(const char* key, std::string_view settingsKey) {
  const int fd = ::open(kSettingsPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) fail("settings file missing");
  struct statx info {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_MODE, &info) != 0 ||
      !S_ISREG(info.stx_mode)) {
    fail("settings file not a regular file");
  }
  std::string content;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    content.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::size_t at = 0;
  auto nextLine = [&](std::string_view& line) {
    if (at >= content.size()) return false;
    std::size_t end = content.find('\n', at);
    if (end == std::string::npos) end = content.size();
    line = std::string_view(content).substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    at = end + 1;
    return true;
  };
  std::string_view head;
  std::string_view body;
  while (nextLine(head) && nextLine(body)) {
    const std::size_t first = head.find(';');
    const std::size_t second = first == std::string_view::npos ? first : head.find(';', first + 1);
    const bool sectionEmpty = second == std::string_view::npos || second == first + 1;
    const std::size_t k1 = body.find(';');
    const std::size_t k2 = k1 == std::string_view::npos ? k1 : body.find(';', k1 + 1);
    if (k2 == std::string_view::npos) continue;
    const bool indexZero = std::atoi(std::string(body.substr(0, k1)).c_str()) == 0;
    if (!sectionEmpty && !indexZero && body.substr(k1 + 1, k2 - k1 - 1) != key) continue;
    std::string output;
    ravlon::decipherText(body.substr(k2 + 1), output, settingsKey);
    return ravlon::plainValue(output);
  }
  return std::string();
}

int onBusy(void*, int attempt) {
  // Bounded and ended by a signal, like the tool's; never reached in the
  // benchmark, where no other process holds the file.
  if (receivedSignal != 0 || attempt >= 3000) return 0;
  pollfd wake{wakeRead, POLLIN, 0};
  return ::poll(&wake, 1, 10) > 0 ? 0 : 1;
}

// Runs one row write in its own transaction: BEGIN IMMEDIATE, the update
// with its texts bound, COMMIT.
// `smallIndex`, when given, is the place of the load type (a number).
void writeRow(sqlite3* db, const char* sql, const std::vector<std::string>& texts,
              int smallIndex = -1) {
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    fail("BEGIN failed");
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) fail("prepare failed");
  int index = 1;
  for (const std::string& text : texts) {
    if (index == smallIndex) sqlite3_bind_int(stmt, index++, 40);
    const std::string utf8 = ravlon::latin1ToUtf8(text);
    sqlite3_bind_text(stmt, index++, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
  }
  if (sqlite3_step(stmt) != SQLITE_DONE || sqlite3_changes(db) != 1) fail("row write failed");
  sqlite3_finalize(stmt);
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) fail("COMMIT failed");
}

// Returns the monotonic clock in milliseconds.
int64_t nowMillis() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Returns the milliseconds left until `deadline`, never below 0.
int millisUntil(int64_t deadline) {
  const int64_t left = deadline - nowMillis();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on the socket or a signal until `deadline`, the first
// poll for `firstMillis`; false on a time-out or a signal.
bool waitFor(int fd, short events, int64_t deadline, int firstMillis) {
  pollfd set[2] = {{fd, events, 0}, {wakeRead, POLLIN, 0}};
  for (int millis = firstMillis;;) {
    const int ready = ::poll(set, 2, millis);
    if (ready > 0) return (set[0].revents & events) != 0;
    if (ready == 0 || errno != EINTR) return false;
    millis = millisUntil(deadline);
  }
}

// Receives one reply (at least three bytes), logs it as the tool does and
// returns true when it begins with `code`.
bool awaitReply(int fd, const char* code, std::string& lastReply) {
  char reply[kReplyCapacity + 1];
  std::size_t total = 0;
  const int64_t deadline = nowMillis() + kTimeoutMillis;
  for (bool first = true; total < 3; first = false) {
    if (!waitFor(fd, POLLIN, deadline, first ? kTimeoutMillis : millisUntil(deadline))) {
      return false;
    }
    const ssize_t n = ::recv(fd, reply + total, kReplyCapacity - total, 0);
    if (n <= 0) return false;
    total += static_cast<std::size_t>(n);
  }
  reply[total] = '\0';
  const std::size_t shown = total > kLoggedReplyChars ? kLoggedReplyChars : total - 2;
  // The line, control bytes shown as \xHH.
  char line[kLineChars + 8] = "   ";
  std::size_t n = 3;
  for (std::size_t i = 0; i < shown && reply[i] != '\0'; ++i) {
    const unsigned char c = static_cast<unsigned char>(reply[i]);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      if (n + 4 > kLineChars) break;
      n += static_cast<std::size_t>(std::snprintf(line + n, 5, "\\x%02X", c));
    } else {
      if (n + 1 > kLineChars) break;
      line[n++] = static_cast<char>(c);
    }
  }
  logText(std::string_view(line, n));
  lastReply.assign(reply, total >= 2 ? total - 2 : 0);
  return std::memcmp(reply, code, 3) == 0;
}

// Sends the whole line, then waits until the socket can take more.
bool sendLine(int fd, const char* line, std::size_t length) {
  std::size_t sent = 0;
  const int64_t deadline = nowMillis() + kTimeoutMillis;
  for (bool first = true; sent < length; first = false) {
    const ssize_t n = ::send(fd, line + sent, length - sent, MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (n > 0) sent += static_cast<std::size_t>(n);
    if (!waitFor(fd, POLLOUT, deadline, first ? kTimeoutMillis : millisUntil(deadline))) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && ::open("/dev/null", O_RDWR) != fd) return 1;
  }
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  wakeRead = pipe[0];
  wakeWrite = pipe[1];
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);

  logText("\n\n========================================>");
  char stamp[64];
  timestamp(stamp, true);
  logText(std::string("Start : ") + stamp);
  if (argc < 4 || std::strcmp(argv[3], "*STO") != 0) fail("usage: USER TERMINAL *STO");
  const std::string user = argv[1];
  const std::string terminal = argv[2];
  const char* settingsKey = std::getenv("RAVLON_SETTINGS_KEY");
  const char* password = std::getenv("RAVLON_TERMINAL_PASSWORD");
  if (settingsKey == nullptr || password == nullptr) fail("settings key or password not set");

  readSetting("LOGIN", settingsKey);
  readSetting("PASS", settingsKey);
  if (readSetting("DB_SYSTEM", settingsKey) != "SQLITE") fail("not an SQLite installation");
  const std::string service = readSetting("NET8", settingsKey);
  if (service.find_first_of("?#%") != std::string::npos) fail("database path needs escapes");

  sqlite3* db = nullptr;
  if (sqlite3_open_v2(":memory:", &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    fail("SQLite cannot start");
  }
  sqlite3_busy_handler(db, onBusy, nullptr);
  const std::string attach = "ATTACH DATABASE 'file:" + service + "?mode=rw' AS \"KVSYSTEM\"";
  if (sqlite3_exec(db, attach.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_exec(db, "SELECT count(*) FROM \"KVSYSTEM\".sqlite_master", nullptr, nullptr,
                   nullptr) != SQLITE_OK) {
    fail("database cannot be opened");
  }

  logText("Standortnummern (*STO) :\n");
  sqlite3_stmt* sites = nullptr;
  if (sqlite3_prepare_v2(db,
                         "select distinct StoNum  from KVSYSTEM.KVS113STO where ((StoSta<>4 and "
                         "StoSta<>8) or StoSta is null ) order by StoNum            ",
                         -1, &sites, nullptr) != SQLITE_OK) {
    fail("site query cannot be opened");
  }
  std::vector<std::string> values;
  std::string site;
  for (;;) {
    const int rc = sqlite3_step(sites);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) fail("site number cannot be read");
    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(sites, 0));
    if (text == nullptr) fail("site number NULL");
    ravlon::utf8ToLatin1(std::string_view(text, sqlite3_column_bytes(sites, 0)), site);
    if (site.size() > 5) site.erase(0, site.size() - 5);
    if (site != "0") values.push_back(site);
  }
  sqlite3_finalize(sites);

  timestamp(stamp, false);
  writeRow(db,
           "update KVSYSTEM.KVS1140TRM  set TrmDtd=?1,TrmDbe=?2,TrmDnm=?3,TrmDtp=?4,TrmDst=null "
           ",TrmDpg=0,TrmDac=1 where TrmNam=?5",
           {stamp, user, "Registry", terminal}, 4);

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(5010);
  peer.sin_addr.s_addr = ::inet_addr(terminal.c_str());
  if (fd < 0 || (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0 &&
                 errno != EINPROGRESS)) {
    fail("cannot connect");
  }
  int pending = 0;
  socklen_t length = sizeof pending;
  if (!waitFor(fd, POLLOUT, nowMillis() + kTimeoutMillis, kTimeoutMillis) ||
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0 || pending != 0) {
    fail("cannot connect");
  }

  logText("-->Registry schreiben: ");
  std::string lastReply;
  const std::string userLine = "USER Supervisor\r\n";
  const std::string passLine = std::string("PASS ") + password + "\r\n";
  if (!awaitReply(fd, "200", lastReply) || !sendLine(fd, userLine.data(), userLine.size()) ||
      !awaitReply(fd, "331", lastReply) || !sendLine(fd, passLine.data(), passLine.size()) ||
      !awaitReply(fd, "230", lastReply)) {
    fail("login failed");
  }
  const std::string logHead = "an Terminal " + terminal + ": 200";
  for (std::size_t i = 0; i < values.size(); ++i) {
    char payload[64];
    const int payloadLength =
        std::snprintf(payload, sizeof payload, "STRING StoNr%zu %s", i + 1, values[i].c_str());
    char line[kLineChars + 64];
    const int lineLength = std::snprintf(line, sizeof line, "%sUPDSYSDB %x %d %s", logHead.c_str(),
                                         static_cast<unsigned>(ravlon::crc16Buffer(
                                             payload, static_cast<std::size_t>(payloadLength), 0)),
                                         payloadLength, payload);
    logText(std::string_view(line, static_cast<std::size_t>(lineLength)));
    // What goes out is the command after the log line's head, with CR LF.
    line[lineLength] = '\r';
    line[lineLength + 1] = '\n';
    const char* command = line + logHead.size();
    if (!sendLine(fd, command, static_cast<std::size_t>(lineLength) + 2 - logHead.size()) ||
        !awaitReply(fd, "200", lastReply)) {
      fail("entry refused");
    }
  }

  timestamp(stamp, false);
  writeRow(db, "update KVSYSTEM.KVS1140TRM  set TrmDtd=?1,TrmDac=0 where TrmNam=?2",
           {stamp, terminal});
  ::close(fd);
  logText("Programm beendet");
  // The result line: a reply other than 200 or 250 shows its code alone.
  if (lastReply.compare(0, 3, "200") != 0 && lastReply.compare(0, 3, "250") != 0) {
    lastReply.resize(lastReply.size() < 3 ? lastReply.size() : 3);
  }
  lastReply.push_back('\n');
  [[maybe_unused]] const ssize_t n = ::write(1, lastReply.data(), lastReply.size());
  // The session ends with the process, as the tool's does.
  return 0;
}
