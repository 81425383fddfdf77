#include "settings/definition_check.h"

#include <algorithm>
#include <map>

#include "base/files.h"
#include "settings/definition_file.h"
#include "settings/ini_entry_builder.h"

namespace ravlon {
namespace {

// How the load reads one list: the line of each key it read, and the key
// that ended the list.
struct ListReading {
  std::map<int32_t, int32_t> lineOfKey;  // key number -> line
  int32_t endNumber = 0;                 // the key missing or empty
  int32_t endLine = 0;                   // the empty key's line; 0: missing
};

// Returns false when the lookup refuses the list; otherwise true with how
// the builders read it: keys 001, 002, ... up to the first missing or empty.
bool readList(const DefinitionList& list, const std::string& path, ListReading& reading) {
  std::string value;
  for (int32_t n = 1;; ++n) {
    value.clear();
    IniProblem problem;
    int32_t line = 0;
    readIniEntry(list.section, definitionKey(list.keyPrefix, n), value, kIniValueSize, path,
                 &problem, &line);
    if (problem.fault != IniFault::kNone) return false;
    if (line != 0) reading.lineOfKey[n] = line;
    if (value.empty()) {
      reading.endNumber = n;
      reading.endLine = line;
      return true;
    }
  }
}

// Returns n when `key` is key n of the list with `prefix`, otherwise 0.
int32_t listKeyNumber(const char* prefix, const std::string& key) {
  const std::string_view head = prefix;
  if (key.compare(0, head.size(), head) != 0) return 0;
  const std::string digits = key.substr(head.size());
  if (digits.empty() || digits.size() > 9 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return 0;
  }
  const int32_t n = static_cast<int32_t>(std::stol(digits));
  return n > 0 && definitionKey(prefix, n) == key ? n : 0;
}

// Appends to `unread` the key lines of the sections named `list.section`
// that `reading` does not hold.
void findUnread(const DefinitionList& list, const std::string& path, const ListReading& reading,
                std::vector<UnreadKeyLine>& unread) {
  File file;
  if (openForReading(path, file) != FileStatus::kOk) return;
  LineReader lines(file, LineReader::LastCr::kIsLineEnd);
  enum class Where { kOutside, kReadSection, kLaterSection } where = Where::kOutside;
  int32_t firstHeader = 0;
  std::string line;
  for (int32_t number = 1; lines.next(line); ++number) {
    if (where != Where::kOutside) {
      IniLine read = readIniLine(line);
      if (read.kind == IniLine::Kind::kKey) {
        UnreadKeyLine u;
        u.line = number;
        u.section = list.section;
        u.key = std::move(read.key);
        if (where == Where::kLaterSection) {
          u.why = UnreadKeyLine::Why::kSecondSection;
          u.otherLine = firstHeader;
          unread.push_back(std::move(u));
          continue;
        }
        const int32_t n = listKeyNumber(list.keyPrefix, u.key);
        const auto readLine = reading.lineOfKey.find(n);
        if (readLine != reading.lineOfKey.end() && readLine->second == number) continue;
        if (n == 0) {
          u.why = UnreadKeyLine::Why::kNoListKey;
        } else if (readLine != reading.lineOfKey.end()) {
          u.why = UnreadKeyLine::Why::kGivenTwice;
          u.otherLine = readLine->second;
        } else {
          u.why = reading.endLine != 0 ? UnreadKeyLine::Why::kAfterEmpty
                                       : UnreadKeyLine::Why::kAfterMissing;
          u.endKey = definitionKey(list.keyPrefix, reading.endNumber);
          u.otherLine = reading.endLine;
        }
        unread.push_back(std::move(u));
        continue;
      }
      if (read.kind == IniLine::Kind::kPassedOver) continue;
      // The section ends here; the line may start the next one of the name.
      where = Where::kOutside;
    }
    if (isIniHeader(line, list.section)) {
      where = firstHeader == 0 ? Where::kReadSection : Where::kLaterSection;
      if (firstHeader == 0) firstHeader = number;
    }
  }
}

}  // namespace

std::vector<UnreadKeyLine> findUnreadKeyLines(const std::string& path) {
  std::vector<UnreadKeyLine> unread;
  for (const DefinitionList& list : kDefinitionLists) {
    ListReading reading;
    if (readList(list, path, reading)) findUnread(list, path, reading, unread);
  }
  std::stable_sort(unread.begin(), unread.end(),
                   [](const UnreadKeyLine& a, const UnreadKeyLine& b) { return a.line < b.line; });
  return unread;
}

}  // namespace ravlon
