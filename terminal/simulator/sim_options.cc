/*
 * Turns the simulator's command line into a checked SimOptions and supplies the usage text.
 * Parsing is driven by a table: a row either points at the field that takes the value, with its
 * range, or names a small reader for values with a syntax of their own. Checks that span several
 * options run after the whole line has been read, because the options may come in any order. The
 * address arithmetic used there to refuse a range that is too long also gives the server the
 * address of each terminal, so both agree on what fits.
 */
#include "terminal/simulator/sim_options.h"

#include <arpa/inet.h>

#include <optional>

#include "base/command_line.h"

namespace ravlon::sim {
namespace {

// Returns true with the whole of `text` read as a number in [low, high].
bool readNumber(const std::string& text, int64_t low, int64_t high, int64_t& out) {
  // The qualified name is needed: inside this namespace a plain readNumber would find this
  // function and hide the base one. `out` keeps its old value when the text is refused.
  const std::optional<int64_t> value = ravlon::readNumber(text, low, high);
  if (value) out = *value;
  return value.has_value();
}

// Returns true with the reply a selector names: greeting, user, pass or an
// entry number from 1.
bool readSelector(const std::string& text, int& which) {
  // The comma operator assigns first and then returns true. The three named replies have negative
  // numbers, so they cannot collide with entry numbers, which start at 1.
  if (text == "greeting") return which = kGreetingReply, true;
  if (text == "user") return which = kUserReply, true;
  if (text == "pass") return which = kPassReply, true;
  int64_t entry = 0;
  // The upper bound of 1000000000 lies below the largest 32-bit int, 2147483647, so the narrowing
  // cast below loses nothing.
  if (!readNumber(text, 1, 1000000000, entry)) return false;
  which = static_cast<int>(entry);
  return true;
}

// Returns true with `fault` set from the KIND part of --reply. It may be partly set when the
// result is false, so the caller passes a local one and stores it only on success.
bool readFault(const std::string& text, ReplyFault& fault) {
  if (text == "long") return fault.kind = ReplyFault::Kind::kLong, true;
  if (text == "empty") return fault.kind = ReplyFault::Kind::kEmpty, true;
  if (text == "garbage") return fault.kind = ReplyFault::Kind::kGarbage, true;
  if (text == "none") return fault.kind = ReplyFault::Kind::kNone, true;
  if (text == "close") return fault.kind = ReplyFault::Kind::kClose, true;
  // Five characters of prefix and exactly three of code make 8: "code:553" gives "553", while
  // "code:55" falls through and is refused.
  if (text.rfind("code:", 0) == 0 && text.size() == 8) {
    fault.kind = ReplyFault::Kind::kCode;
    fault.code = text.substr(5);
    return true;
  }
  // The prefix has 6 characters, so "bytes:100" reads "100"; sizes from 1 to 1048576 are taken.
  if (text.rfind("bytes:", 0) == 0) {
    fault.kind = ReplyFault::Kind::kBytes;
    return readNumber(text.substr(6), 1, 1 << 20, fault.bytes);
  }
  return false;
}

}  // namespace

// Fields whose option is not given keep the defaults of SimOptions. On failure `options` may be
// partly filled, so the caller must not go on with it.
Status parseOptions(const std::vector<std::string>& args, SimOptions& options) {
  // The options whose value is read their own way.
  auto readAddress = [&options](const std::string& text) {
    // The text is stored before it is checked, which is harmless only because a failure ends the
    // parse. inet_pton takes four decimal parts and no host names, so "localhost" and "127.1" are
    // both refused.
    options.address = text;
    in_addr parsed{};
    if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1) {
      return Status::failed("option --address: not a dotted IPv4 address: " + text);
    }
    return Status::done();
  };
  auto readReply = [&options](const std::string& text) {
    // The split is at the first equals sign: "2=code:553" selects entry 2 and leaves "code:553" as
    // the kind. The test for a missing sign must come first in the condition, since the substr
    // calls after it rely on a real position.
    const std::size_t equals = text.find('=');
    int which = 0;
    ReplyFault fault;
    if (equals == std::string::npos || !readSelector(text.substr(0, equals), which) ||
        !readFault(text.substr(equals + 1), fault)) {
      return Status::failed("option --reply: expected WHICH=KIND, got: " + text);
    }
    // Faults are keyed by reply, so options for different replies add up, and one for the same
    // reply overwrites the fault stored before.
    options.faults[which] = fault;
    return Status::done();
  };
  // name, alias, where the value goes, range
  const std::vector<OptionRow> table = {
      {"--help", "-h", &options.help},
      {"--version", nullptr, &options.version},
      {"--address", nullptr, readAddress},
      {"--address-count", nullptr, &options.addressCount, 1, kMaxAddressCount},
      {"--port", nullptr, &options.port, 0, 65535},
      {"--registry", nullptr, &options.registryPath},
      {"--capture", nullptr, &options.capturePath},
      {"--connections", nullptr, &options.connections, 1, INT32_MAX},
      {"--no-greeting", nullptr, &options.noGreeting},
      {"--silent", nullptr, &options.silent},
      {"--no-accept", nullptr, &options.noAccept},
      {"--delay-ms", nullptr, &options.delayMillis, 0, 3600000},
      {"--split", nullptr, &options.splitBytes, 1, 1 << 20},
      {"--split-pause-ms", nullptr, &options.splitPauseMillis, 0, 3600000},
      {"--reply", nullptr, readReply},
      {"--close-before-greeting", nullptr, &options.closeBeforeGreeting},
      {"--close-after-login", nullptr, &options.closeAfterLogin},
      {"--close-after-entries", nullptr, &options.closeAfterEntries, 1, INT32_MAX},
  };
  // Every argument is an option: the simulator takes no operands.
  if (Status read = readCommandLine(args, table, nullptr); !read.ok()) return read;
  // This waits until all options are read, because --address may follow --address-count.
  if (options.addressCount > 1) {
    if (addressAfter(options.address, options.addressCount - 1).empty()) {
      return Status::failed("option --address-count: " + std::to_string(options.addressCount) +
                            " addresses from " + options.address + " pass 255.255.255.255");
    }
    // One file would be written by every terminal at once.
    if (!options.registryPath.empty() || !options.capturePath.empty()) {
      return Status::failed("option --address-count: not with --registry or --capture");
    }
  }
  return Status::done();
}

std::string addressAfter(const std::string& first, int64_t offset) {
  in_addr parsed{};
  if (::inet_pton(AF_INET, first.c_str(), &parsed) != 1 || offset < 0) return {};
  const uint64_t value = uint64_t{ntohl(parsed.s_addr)} + static_cast<uint64_t>(offset);
  if (value > UINT32_MAX) return {};
  in_addr next{};
  next.s_addr = htonl(static_cast<uint32_t>(value));
  char text[INET_ADDRSTRLEN];
  return ::inet_ntop(AF_INET, &next, text, sizeof text) ? std::string(text) : std::string();
}

const char* usageText() {
  return "usage: ravlon-terminal [options]\n"
         "Plays a time-recording terminal on a loopback address: greets with 200,\n"
         "takes USER Supervisor (331) and PASS (230 or 530), then UPDSYSDB lines\n"
         "(200, 551 wrong CRC, 552 wrong length, 501 bad line, 530 not logged in).\n"
         "The password comes from RAVLON_TERMINAL_PASSWORD or the file named by\n"
         "RAVLON_TERMINAL_PASSWORD_FILE.\n"
         "\n"
         "Options take their value as the next argument or after \"=\" (--port=0).\n"
         "\n"
         "  --address A             address to listen on (default 127.0.0.1)\n"
         "  --address-count N       play N terminals, one on each of N consecutive\n"
         "                          addresses from --address (default 1; not with\n"
         "                          --registry or --capture)\n"
         "  --port P                port (default 5010; 0 picks a free one)\n"
         "  --registry FILE         the held entries, one \"type name value\" a line,\n"
         "                          read at start if present, written whole when a\n"
         "                          connection ends\n"
         "  --capture FILE          append every byte received to FILE\n"
         "  --connections N         serve N connections, then exit\n"
         "misbehaviour:\n"
         "  --no-greeting           send no greeting\n"
         "  --silent                accept and read, but never reply\n"
         "  --no-accept             listen, but never accept\n"
         "  --delay-ms MS           wait MS before every reply\n"
         "  --split N               send replies in pieces of N bytes\n"
         "  --split-pause-ms MS     pause between pieces (default 50)\n"
         "  --reply WHICH=KIND      change one reply of every connection; WHICH is\n"
         "                          greeting, user, pass or an entry number (1 is the\n"
         "                          first UPDSYSDB line); KIND is code:CCC, long\n"
         "                          (2100 bytes), empty (a zero byte, CR LF),\n"
         "                          bytes:K (exactly K bytes), garbage, none, close\n"
         "  --close-before-greeting close each connection at once\n"
         "  --close-after-login     close after the reply to PASS\n"
         "  --close-after-entries N close after the reply to entry N\n"
         "  --help                  print this text\n"
         "  --version               print the version\n"
         "Errors go to standard error; the listening line and \"stopped\" to\n"
         "standard output.\n";
}

}  // namespace ravlon::sim
