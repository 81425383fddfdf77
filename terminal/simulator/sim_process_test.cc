// ravlon-terminal as a child process on its own loopback address, loaded by
// the tool's own dialogue.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/test_doubles.h"
#include "db/test_doubles.h"
#include "terminal/terminal_dialogue.h"
#include "terminal/terminal_socket.h"
#include "terminal/test_doubles.h"
#include "testing/test_support.h"
#include "version.h"

namespace ravlon {
namespace {

// Kept as one constant because the tests also search the console, the log and the simulator's
// output for it, to show that it does not leak there.
constexpr const char* kPassword = "Sim-Geheim-42";

// A child process with its standard output (or, with `stream` 2, its
// standard error) on a pipe.
class Child {
 public:
  // Starts the simulator with exactly `environment`; nothing is inherited from the test run, so an
  // empty list means that no password is set. Both pipe ends are close-on-exec, and only the copy
  // made on `stream` survives in the child. With the parent's write end closed too, the pipe
  // reports its end once the child is gone.
  Child(std::vector<std::string> args, std::vector<std::string> environment, int stream = 1) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], stream);
    args.insert(args.begin(), RAVLON_TERMINAL_PATH);
    std::vector<char*> argv;
    // posix_spawn wants writable char pointers. They point into the by-value parameters, which
    // must not change or go away before the spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, RAVLON_TERMINAL_PATH, &actions, nullptr, argv.data(), envp.data()) !=
        0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
  }
  ~Child() {
    // pid_ is -1 after a failed spawn or after stop(). That must not reach kill, where -1
    // addresses every process the user may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  // Returns the next line of output, or what came before `millis` ran out.
  std::string readLine(int millis = 5000) {
    std::string line;
    char c = 0;
    pollfd entry{out_, POLLIN, 0};
    // One byte is read at a time, so nothing after the line end is taken and the next call starts
    // at the next line. The time limit applies to each wait for a byte, not to the line as a
    // whole.
    while (::poll(&entry, 1, millis) > 0 && ::read(out_, &c, 1) == 1) {
      // output_ collects every byte, line ends included, so that output() later gives the whole
      // text and not just what stop() reads.
      output_.push_back(c);
      if (c == '\n') break;
      line.push_back(c);
    }
    return line;
  }

  // Returns the exit status after `signal` (0: none sent), -1 when abnormal.
  int stop(int signal) {
    // With 0 the child is expected to end by itself. The wait below has no time limit and comes
    // before the pipe is emptied, so unread output has to fit in the pipe's buffer.
    if (signal != 0) ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // The process has been reaped and its number may be reused, so the destructor must not signal
    // it.
    pid_ = -1;
    // The child has ended: read what is left up to the end of the pipe.
    char buffer[512];
    pollfd entry{out_, POLLIN, 0};
    ssize_t n = 0;
    while (::poll(&entry, 1, 1000) > 0 && (n = ::read(out_, buffer, sizeof buffer)) > 0) {
      output_.append(buffer, static_cast<std::size_t>(n));
    }
    // A child killed by a signal gives -1. An expected 0 after SIGTERM therefore proves that the
    // simulator handled the signal and returned from main.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Complete only after stop(); before that it holds what readLine() has consumed.
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
};

// Keeps the codes recorded in the terminal row.
class CodeDatabase : public ravlon::testing::NullDatabase {
 public:
  // Keeps the codes in the order they are written, so a test can check both which entries failed
  // and that successful ones recorded nothing.
  int32_t writeLoadStatus(std::string_view, std::string_view, int32_t status, int16_t) override {
    codes.push_back(status);
    return 0;
  }
  std::vector<int32_t> codes;
};

using testing::FixedClock;

// Loads the entries into the simulator at `address`:`port`; returns the
// session's result.
int32_t loadInto(const std::string& address, uint16_t port,
                 const std::vector<std::vector<std::string>>& entries, CodeDatabase& database,
                 const std::string& logPath, RunState& state) {
  RunLog log(logPath, logPath + ".bak");
  testing::StringConsole console;
  FixedClock clock;
  Timestamper time(clock);
  TerminalDialogue dialogue(log, console, time, database);
  state.terminalName = address;
  state.terminalPassword = kPassword;
  state.verbose = true;
  for (const auto& e : entries) testing::addEntry(state.entries, e[0], e[1], e[2]);
  // A failed connection gives -1, which no test here expects as a session result.
  if (testing::connectSocket(state.socket, systemSocketLayer(), address, port, 2) != 0) return -1;
  const int32_t result = dialogue.runTerminalSession(state);
  freeSocket(state.socket);
  // `state` belongs to the caller and is read after the return, so it must not keep a pointer to
  // the freed socket.
  state.socket = nullptr;
  EXPECT_EQ(console.text().find(kPassword), std::string::npos);
  return result;
}

// Returns the port from the simulator's first line, 0 when it did not come.
// A plain TCP client of the simulator, for the steps a load never takes.
class Peer {
 public:
  Peer(const std::string& address, uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    // After a failed connect fd_ is -1, send() does nothing and readLine() returns an empty line,
    // so the test fails at its next expectation.
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Peer() {
    if (fd_ >= 0) ::close(fd_);
  }
  void send(const std::string& bytes) {
    // MSG_NOSIGNAL makes writing to a connection the simulator has closed an ordinary error
    // instead of a SIGPIPE that would end the test program. The result is not needed, since a lost
    // line shows up as a missing reply.
    if (fd_ >= 0) [[maybe_unused]]
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  // Returns the next line without its line end; empty when none came in 5 s.
  std::string readLine() {
    std::string line;
    char c = 0;
    pollfd entry{fd_, POLLIN, 0};
    // Reading byte by byte leaves a second reply that arrived in the same packet for the next
    // call. The loop also ends when the peer closes, and then returns what had come.
    while (fd_ >= 0 && ::poll(&entry, 1, 5000) > 0 && ::recv(fd_, &c, 1, 0) == 1 && c != '\n') {
      if (c != '\r') line.push_back(c);
    }
    return line;
  }

 private:
  int fd_ = -1;
};

// Reads one line of the child's output, "listening on ADDRESS:PORT", and returns the port. Each
// call uses up a line, so with several addresses it must be called in their order. A missing line
// or another address gives 0, which is never a port that was bound.
uint16_t listeningPort(Child& child, const std::string& address) {
  const std::string line = child.readLine();
  const std::string prefix = "listening on " + address + ":";
  if (line.rfind(prefix, 0) != 0) return 0;
  return static_cast<uint16_t>(std::stoi(line.substr(prefix.size())));
}

// The first and third entries share a name. The third has an empty value, goes over the wire as 0
// and replaces the first in place, so the file lists StoNr1 before Text although Text was accepted
// earlier than the final StoNr1.
TEST(SimulatorProcess, TakesALoadAndKeepsItsEntries) {
  testing::TempDir dir;
  const std::string registry = dir.file("registry.txt");
  const std::string capture = dir.file("capture.bin");
  Child child({"--address", "127.0.60.1", "--port", "0", "--registry", registry, "--capture",
               capture, "--delay-ms", "20"},
              {std::string("RAVLON_TERMINAL_PASSWORD=") + kPassword});
  const uint16_t port = listeningPort(child, "127.0.60.1");
  ASSERT_NE(port, 0);

  CodeDatabase database;
  RunState state;
  EXPECT_EQ(loadInto("127.0.60.1", port,
                     {{"STRING", "StoNr1", "4711"},
                      {"STRING", "Text", "zwei W\xF6rter"},
                      {"STRING", "StoNr1", ""}},
                     database, dir.file("log.txt"), state),
            0);
  // Status codes are recorded for failures only, so a load without any leaves the list empty.
  EXPECT_TRUE(database.codes.empty());
  EXPECT_EQ(state.lastReply, "200 gespeichert");
  // Connections are served one after the other: once the next one is
  // greeted, the file is complete for the one before.
  Peer next("127.0.60.1", port);
  EXPECT_EQ(next.readLine().rfind("200 ", 0), 0u);
  // \xF6 is a single byte, and the file must hold it unchanged, without any conversion to UTF-8.
  EXPECT_EQ(testing::readFile(registry), "STRING StoNr1 0\r\nSTRING Text zwei W\xF6rter\r\n");

  EXPECT_EQ(child.stop(SIGTERM), 0);
  // The capture is the raw input, so the password does belong in it. The number before each
  // payload is its length: "STRING StoNr1 4711" has 6 + 1 + 6 + 1 + 4 = 18 characters. The extra
  // peer sent nothing and so adds nothing.
  EXPECT_EQ(testing::readFile(capture), std::string("USER Supervisor\r\nPASS ") + kPassword +
                                            "\r\n"
                                            "UPDSYSDB 360c 18 STRING StoNr1 4711\r\n" +
                                            updateStepText("STRING Text zwei W\xF6rter").substr(3) +
                                            "\r\n"
                                            "UPDSYSDB 6294 15 STRING StoNr1 0\r\n");
  EXPECT_EQ(child.output().find(kPassword), std::string::npos);
  EXPECT_EQ(testing::readFile(dir.file("log.txt")).find(kPassword), std::string::npos);
}

TEST(SimulatorProcess, StopInTheMiddleOfAConnectionKeepsItsEntries) {
  testing::TempDir dir;
  const std::string registry = dir.file("registry.txt");
  // An entry from an earlier run must survive: it is loaded at the start and written back ahead of
  // the new one.
  ASSERT_TRUE(testing::writeFile(registry, "STRING Alt 1\r\n"));
  Child child({"--address", "127.0.60.6", "--port", "0", "--registry", registry},
              {std::string("RAVLON_TERMINAL_PASSWORD=") + kPassword});
  const uint16_t port = listeningPort(child, "127.0.60.6");
  ASSERT_NE(port, 0);
  Peer peer("127.0.60.6", port);
  EXPECT_EQ(peer.readLine().rfind("200 ", 0), 0u);
  const std::string entry = updateStepText("STRING Neu zwei").substr(3);
  for (const std::string& line :
       {std::string("USER Supervisor"), std::string("PASS ") + kPassword, entry}) {
    // Waiting for each reply ensures the simulator has processed the entry before the stop
    // arrives; otherwise the signal could overtake it and the file would lack the second line.
    peer.send(line + "\r\n");
    EXPECT_NE(peer.readLine(), "");
  }
  // The peer keeps the connection open; the stop still writes the file.
  EXPECT_EQ(child.stop(SIGTERM), 0);
  EXPECT_EQ(testing::readFile(registry), "STRING Alt 1\r\nSTRING Neu zwei\r\n");
}

// The default action of each of these signals ends the process, which stop() would report as -1.
TEST(SimulatorProcess, EveryStopSignalStopsItCleanly) {
  for (const int signal : {SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGRTMIN + 2}) {
    SCOPED_TRACE(signal);
    Child child({"--address", "127.86.60.1", "--port", "0"},
                {std::string("RAVLON_TERMINAL_PASSWORD=") + kPassword});
    // The simulator installs its handlers before it prints the listening line, so reading that
    // line first rules out a signal that comes too early.
    ASSERT_NE(listeningPort(child, "127.86.60.1"), 0);
    EXPECT_EQ(child.stop(signal), 0);
    EXPECT_NE(child.output().find("stopped\n"), std::string::npos);
  }
}

// Entry A succeeds, B is answered with 553, and C with an empty reply, which the load counts as
// 99. The load goes on after B, so both codes are recorded, and the last one is the session's
// result.
TEST(SimulatorProcess, CodeForOneEntryAndAnEmptyReply) {
  testing::TempDir dir;
  Child child({"--address", "127.0.60.2", "--port", "0", "--reply", "2=code:553", "--reply",
               "3=empty", "--connections", "1"},
              {std::string("RAVLON_TERMINAL_PASSWORD=") + kPassword});
  const uint16_t port = listeningPort(child, "127.0.60.2");
  ASSERT_NE(port, 0);
  CodeDatabase database;
  RunState state;
  EXPECT_EQ(loadInto("127.0.60.2", port,
                     {{"STRING", "A", "1"}, {"STRING", "B", "2"}, {"STRING", "C", "3"}}, database,
                     dir.file("log.txt"), state),
            99);
  EXPECT_EQ(database.codes, (std::vector<int32_t>{553, 99}));
  EXPECT_EQ(state.lastReply, " 99");
  // After the one connection asked for, the simulator ends by itself.
  EXPECT_EQ(child.stop(0), 0);
}

TEST(SimulatorProcess, ManyAddressesEachATerminalOfItsOwn) {
  testing::TempDir dir;
  // From .254 the third address carries into the next block.
  const std::vector<std::string> addresses = {"127.54.0.254", "127.54.0.255", "127.54.1.0"};
  Child child(
      {"--address", addresses[0], "--address-count", "3", "--port", "0", "--reply", "2=code:553"},
      {std::string("RAVLON_TERMINAL_PASSWORD=") + kPassword});
  std::vector<uint16_t> ports;
  // Port 0 is resolved for each listener separately, so the ports may differ and are kept by
  // index, in the order the lines are printed.
  for (const std::string& address : addresses) ports.push_back(listeningPort(child, address));
  for (uint16_t port : ports) ASSERT_NE(port, 0);
  // Two terminals at once: the second answers while the first is held open.
  Peer held(addresses[0], ports[0]);
  EXPECT_EQ(held.readLine().substr(0, 3), "200");
  // Counts down over 2 and 1 and leaves out 0, the terminal whose connection is held open. All
  // terminals share the same options, so entry B gets 553 from each of them.
  for (std::size_t i = 2; i > 0; --i) {
    CodeDatabase database;
    RunState state;
    EXPECT_EQ(loadInto(addresses[i], ports[i], {{"STRING", "A", "1"}, {"STRING", "B", "2"}},
                       database, dir.file("log" + std::to_string(i) + ".txt"), state),
              553);
    EXPECT_EQ(database.codes, std::vector<int32_t>{553}) << addresses[i];
  }
  // The held connection is still open here. The stop has to reach every terminal's thread, the one
  // waiting on that peer included.
  EXPECT_EQ(child.stop(SIGTERM), 0);
  EXPECT_NE(child.output().find("stopped\n"), std::string::npos);
}

TEST(SimulatorProcess, WrongPasswordIsRefused) {
  testing::TempDir dir;
  // The simulator expects another password than the one the load sends, so PASS is answered with
  // 530, and that becomes the session's result. One connection is enough to make it exit without a
  // signal.
  Child child({"--address", "127.0.60.3", "--port", "0", "--connections", "1"},
              {"RAVLON_TERMINAL_PASSWORD=anders"});
  const uint16_t port = listeningPort(child, "127.0.60.3");
  ASSERT_NE(port, 0);
  CodeDatabase database;
  RunState state;
  EXPECT_EQ(
      loadInto("127.0.60.3", port, {{"STRING", "A", "1"}}, database, dir.file("log.txt"), state),
      530);
  EXPECT_EQ(child.stop(0), 0);
}

TEST(SimulatorProcess, HelpAndVersionOnStandardOutput) {
  // The empty environment shows that neither option needs a password.
  Child help({"--help"}, {});
  EXPECT_EQ(help.readLine(), "usage: ravlon-terminal [options]");
  EXPECT_EQ(help.stop(0), 0);

  Child version({"--version"}, {});
  EXPECT_EQ(version.readLine(), std::string("ravlon-terminal (ravlon-load) ") + kVersion);
  EXPECT_EQ(version.stop(0), 0);
}

TEST(SimulatorProcess, ErrorsGoToStandardError) {
  // Valid options and no password: the parse succeeds, and the message naming the variable comes
  // from the lookup after it. Stream 2 puts standard error on the pipe.
  Child noPassword({"--address", "127.0.60.4", "--port", "0"}, {}, 2);
  EXPECT_NE(noPassword.readLine().find("RAVLON_TERMINAL_PASSWORD"), std::string::npos);
  EXPECT_EQ(noPassword.stop(0), 2);

  Child badOption({"--port", "x"}, {}, 2);
  EXPECT_EQ(badOption.readLine(),
            "ravlon-terminal: option --port: not a number from 0 to 65535: x");
  EXPECT_EQ(badOption.stop(0), 2);

  // Each row breaks one rule: a range that runs past the last address, a file shared by several
  // terminals, and a count below the minimum.
  const struct {
    std::vector<std::string> args;
    const char* error;
  } refused[] = {
      {{"--address", "255.255.255.254", "--address-count", "3"},
       "ravlon-terminal: option --address-count: 3 addresses from 255.255.255.254 pass "
       "255.255.255.255"},
      {{"--address-count", "2", "--registry", "r.txt"},
       "ravlon-terminal: option --address-count: not with --registry or --capture"},
      {{"--address-count", "0"},
       "ravlon-terminal: option --address-count: not a number from 1 to 10000: 0"},
  };
  for (const auto& c : refused) {
    // A password is supplied, so status 2 can only come from the options.
    Child child(c.args, {"RAVLON_TERMINAL_PASSWORD=pw"}, 2);
    EXPECT_EQ(child.readLine(), c.error);
    EXPECT_EQ(child.stop(0), 2);
  }

  Child first({"--address", "127.0.60.5", "--port", "0"}, {"RAVLON_TERMINAL_PASSWORD=pw"});
  const uint16_t port = listeningPort(first, "127.0.60.5");
  ASSERT_NE(port, 0);
  // The second simulator asks for the very port the first one is listening on. The bind must fail
  // even though the simulator sets SO_REUSEADDR, since that does not allow two listeners on one
  // address and port.
  Child second({"--address", "127.0.60.5", "--port", std::to_string(port)},
               {"RAVLON_TERMINAL_PASSWORD=pw"}, 2);
  EXPECT_EQ(second.readLine(), "ravlon-terminal: cannot listen on 127.0.60.5:" +
                                   std::to_string(port) + ": Address already in use");
  EXPECT_EQ(second.stop(0), 2);
  EXPECT_EQ(first.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace ravlon
