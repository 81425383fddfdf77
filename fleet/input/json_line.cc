/*
 * Reads one JSON object into a map from member name to value, where a value is a string, a number,
 * true, false or null; a nested object or array is refused as a bad value. readFlatObject steers a
 * Reader that passes over the text once, from left to right. The first fault ends the reading with
 * a reason. Members read before it stay in the map, so the map counts only when the status is ok.
 */
#include "fleet/input/json_line.h"

#include <cstdint>

#include "fleet/words/text.h"

namespace ravlon::fleet {
namespace {

// Holds a view of the text, which must outlive the reader. take and takeWord leave the position
// alone when they do not match, so they can be tried one after another; readString and readNumber
// may stop partway, so after they fail the reading has to end.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  void skipBlanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  bool atEnd() const { return at_ >= text_.size(); }
  // The '\0' at the end matches none of the characters asked for, so take needs no bounds check of
  // its own.
  char peek() const { return atEnd() ? '\0' : text_[at_]; }
  bool take(char c) {
    if (peek() != c) return false;
    ++at_;
    return true;
  }
  // Compares a prefix only: of "truex" it takes "true", and the x then fails as neither ',' nor
  // '}'. substr shortens the piece near the end of the text, which then differs from `word`.
  bool takeWord(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // Returns an empty text with the string at the reader in `out`.
  std::string readString(std::string& out) {
    if (!take('"')) return "a string expected";
    out.clear();
    for (;;) {
      if (atEnd()) return "a string without its end";
      const char c = text_[at_++];
      if (c == '"') break;
      // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
      // text would be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return "a control character in a string";
      if (c != '\\') {
        out += c;
        continue;
      }
      if (atEnd()) return "a string without its end";
      const char e = text_[at_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t code = 0;
          if (!readHex4(code)) return "a bad \\u escape";
          if (code >= 0xD800 && code <= 0xDBFF) {
            uint32_t low = 0;
            if (!takeWord("\\u") || !readHex4(low) || low < 0xDC00 || low > 0xDFFF) {
              return "a lone surrogate in a \\u escape";
            }
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else if (code >= 0xDC00 && code <= 0xDFFF) {
            return "a lone surrogate in a \\u escape";
          }
          appendUtf8(out, code);
          break;
        }
        default:
          return "a bad escape in a string";
      }
    }
    // Bytes outside escapes were copied one by one, so whether they form whole characters can only
    // be judged now.
    if (!isUtf8(out)) return "a string that is not UTF-8";
    return {};
  }

  // Returns true with the number at the reader, as JSON writes numbers.
  bool readNumber(std::string& out) {
    const std::size_t start = at_;
    take('-');
    // After a leading 0 no further digit is taken. Of 01 the 0 is read as the number, and the
    // caller then refuses the 1.
    if (take('0')) {
    } else if (!readDigits()) {
      return false;
    }
    if (take('.') && !readDigits()) return false;
    if (take('e') || take('E')) {
      if (!take('+')) take('-');
      if (!readDigits()) return false;
    }
    // Keeps the number as it was written, so no digits are lost and no range applies here.
    out.assign(text_.substr(start, at_ - start));
    return true;
  }

 private:
  bool readDigits() {
    const std::size_t start = at_;
    while (!atEnd() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    return at_ > start;
  }
  bool readHex4(uint32_t& code) {
    // The position never passes the end, so the subtraction cannot wrap.
    if (text_.size() - at_ < 4) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      code <<= 4;
      if (c >= '0' && c <= '9') {
        code |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        code |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        code |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }
  // Writes the shortest form for the code: 0xE9 becomes C3 A9, 0x20AC becomes E2 82 AC. A
  // surrogate pair reaches 0x10FFFF at most, which fits the four-byte form.
  static void appendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// Returns a member's name between double quotes, as shown to people.
std::string quotedName(std::string_view name) {
  std::string text(1, '"');
  text.append(shownName(name));
  text.push_back('"');
  return text;
}

}  // namespace

Status readFlatObject(std::string_view line, std::unordered_map<std::string, JsonValue>& members) {
  members.clear();
  Reader in(line);
  in.skipBlanks();
  if (!in.take('{')) return Status::failed("no JSON object");
  in.skipBlanks();
  // The empty object is settled before the loop, which expects a name on each round. That is also
  // why a comma right before the closing brace is refused.
  if (!in.take('}')) {
    for (;;) {
      in.skipBlanks();
      std::string name;
      if (std::string why = in.readString(name); !why.empty()) return Status::failed(why);
      in.skipBlanks();
      if (!in.take(':')) return Status::failed("a ':' expected after " + quotedName(name));
      in.skipBlanks();
      JsonValue value;
      if (in.peek() == '"') {
        value.kind = JsonValue::Kind::kString;
        if (std::string why = in.readString(value.text); !why.empty()) return Status::failed(why);
      } else if (in.takeWord("true")) {
        value.kind = JsonValue::Kind::kTrue;
      } else if (in.takeWord("false")) {
        value.kind = JsonValue::Kind::kFalse;
      } else if (in.takeWord("null")) {
        value.kind = JsonValue::Kind::kNull;
      } else if (in.readNumber(value.text)) {
        value.kind = JsonValue::Kind::kNumber;
      } else {
        return Status::failed("a bad value of " + quotedName(name));
      }
      if (!members.emplace(name, std::move(value)).second) {
        return Status::failed(quotedName(name) + " given twice");
      }
      in.skipBlanks();
      if (in.take('}')) break;
      if (!in.take(',')) return Status::failed("a ',' or '}' expected");
    }
  }
  // Blanks, such as the line's own end, may follow the object, but nothing else.
  in.skipBlanks();
  if (!in.atEnd()) return Status::failed("text after the object");
  return Status::done();
}

}  // namespace ravlon::fleet
