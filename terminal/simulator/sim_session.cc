#include "terminal/simulator/sim_session.h"

#include <charconv>

#include "terminal/crc16.h"

namespace ravlon::sim {
namespace {

// Size of the over-long reply: more than one receive of the tool can take.
constexpr std::size_t kLongReplyBytes = 2100;

bool startsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// Returns true when both texts are equal; takes as long for every mismatch
// of the same length, so the answer does not tell how much of it was right.
bool samePassword(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  }
  return difference == 0;
}

// from_chars stops at the first character that does not fit, so the end is compared as well: "5x"
// is refused, and so is a number too large for T, such as hexadecimal 10000 for a uint16_t.
template <typename T>
bool readWhole(const std::string& text, int base, T& out) {
  const char* end = text.data() + text.size();
  auto [stop, ec] = std::from_chars(text.data(), end, out, base);
  return !text.empty() && ec == std::errc() && stop == end;
}

}  // namespace

SimSession::SimSession(const SimOptions& options, const Secret& password, Registry& registry)
    : options_(options), password_(password), registry_(registry) {}

SimReply SimSession::greeting() {
  if (options_.noGreeting) return {false, {}, false};
  return reply(kGreetingReply, "200 ravlon-terminal bereit\r\n");
}

// The normal text must begin with a three-digit code and end in CR LF, because the faults cut both
// off by position.
SimReply SimSession::reply(int which, const std::string& normal) {
  SimReply out{true, normal, false};
  const auto found = options_.faults.find(which);
  if (found == options_.faults.end()) return out;
  const ReplyFault& fault = found->second;
  const std::string body = normal.substr(0, normal.size() - 2);
  switch (fault.kind) {
    case ReplyFault::Kind::kCode:
      out.bytes = fault.code + normal.substr(3);
      break;
    case ReplyFault::Kind::kLong:
      // The filler brings the total to exactly kLongReplyBytes: the greeting's body has 26
      // characters, so 2072 are added before CR LF.
      out.bytes = body + std::string(kLongReplyBytes - 2 - body.size(), 'x') + "\r\n";
      break;
    case ReplyFault::Kind::kEmpty:
      // The explicit length is needed because the text starts with a zero byte, which would
      // otherwise end it.
      out.bytes = std::string("\0\r\n", 3);
      break;
    case ReplyFault::Kind::kBytes: {
      const std::size_t size = static_cast<std::size_t>(fault.bytes);
      // The size includes CR LF: 7 gives "200 g" plus the line end, while 1 has no room for it and
      // gives just "2".
      if (size < 2) {
        out.bytes = body.substr(0, size);
      } else {
        std::string text = body;
        text.resize(size - 2, 'x');
        out.bytes = text + "\r\n";
      }
      break;
    }
    case ReplyFault::Kind::kGarbage:
      out.bytes = "#?! garbage\r\n";
      break;
    case ReplyFault::Kind::kNone:
      out.send = false;
      break;
    case ReplyFault::Kind::kClose:
      out.send = false;
      out.close = true;
      break;
  }
  return out;
}

SimReply SimSession::updateEntry(const std::string& arguments, int which) {
  const std::size_t first = arguments.find(' ');
  const std::size_t second =
      first == std::string::npos ? std::string::npos : arguments.find(' ', first + 1);
  uint16_t crc = 0;
  std::size_t length = 0;
  HeldEntry entry;
  if (!loggedIn_) return reply(which, "530 nicht angemeldet\r\n");
  if (second == std::string::npos || !readWhole(arguments.substr(0, first), 16, crc) ||
      !readWhole(arguments.substr(first + 1, second - first - 1), 10, length)) {
    return reply(which, "501 Syntaxfehler\r\n");
  }
  const std::string payload = arguments.substr(second + 1);
  // The length counts the payload after the second blank: "STRING StoNr1 4711" has 18 bytes. It is
  // checked before the CRC, so a payload wrong in both gets 552.
  if (length != payload.size()) return reply(which, "552 Laenge falsch\r\n");
  if (crc != crc16Buffer(payload.data(), payload.size(), 0)) {
    return reply(which, "551 CRC falsch\r\n");
  }
  if (!splitPayload(payload, entry)) return reply(which, "501 Syntaxfehler\r\n");
  SimReply out = reply(which, "200 gespeichert\r\n");
  // A fault may have changed or suppressed the reply; the entry is kept only if the client is to
  // receive a text starting with 200.
  if (out.send && startsWith(out.bytes, "200")) {
    registry_.accept(entry);
  }
  return out;
}

SimReply SimSession::onLine(const std::string& line) {
  if (startsWith(line, "USER ")) {
    userOk_ = line.substr(5) == "Supervisor";
    loggedIn_ = false;
    return reply(kUserReply,
                 userOk_ ? "331 Passwort erforderlich\r\n" : "530 Benutzer unbekannt\r\n");
  }
  if (startsWith(line, "PASS ")) {
    loggedIn_ = userOk_ && samePassword(std::string_view(line).substr(5), password_.view());
    SimReply out =
        reply(kPassReply, loggedIn_ ? "230 angemeldet\r\n" : "530 Anmeldung abgelehnt\r\n");
    if (loggedIn_ && options_.closeAfterLogin) out.close = true;
    return out;
  }
  if (startsWith(line, "UPDSYSDB ") || line == "UPDSYSDB") {
    ++entries_;
    SimReply out = updateEntry(line.size() > 9 ? line.substr(9) : std::string(), entries_);
    if (options_.closeAfterEntries == entries_) out.close = true;
    return out;
  }
  if (line == "QUIT") return {true, "221 Ende\r\n", true};
  return {true, "500 unbekannter Befehl\r\n", false};
}

}  // namespace ravlon::sim
