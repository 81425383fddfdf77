// Fuzzes the installation settings file reader. The first byte chooses the
// mode. In the raw mode the rest is the settings file, read with the run's
// four lookups. In the record mode the rest gives records, one a line, as
// section, key and value separated by unit separators (0x1F); they are
// written as the administrator's tool would, and every key must give back
// its own value.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "settings/blowfish.h"
#include "settings/settings_file.h"

namespace {

using ravlon::fuzz::check;

constexpr std::string_view kSettingsKey = "QWERTZU";
constexpr std::size_t kValueChars = 96;

void readRaw(const std::string& path, std::string_view file) {
  check(ravlon::fuzz::writeFile(path, file), "cannot write the settings file");
  for (const char* key : {"LOGIN", "PASS", "DB_SYSTEM", "NET8"}) {
    const std::string value(ravlon::readSetting("", key, 0, path, kSettingsKey).view());
    check(value.find('\0') == std::string::npos, "a value that runs past its zero byte");
  }
}

struct Record {
  std::string section, key, value;
};

// Returns `text` without the bytes in `banned`, at most `limit` long.
std::string cleaned(std::string_view text, std::string_view banned, std::size_t limit) {
  std::string out;
  for (const char c : text) {
    if (out.size() < limit && banned.find(c) == std::string_view::npos) out.push_back(c);
  }
  return out;
}

void readRecords(const std::string& path, std::string_view text) {
  std::vector<Record> records;
  while (!text.empty() && records.size() < 8) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    Record record;
    const std::size_t a = line.find('\x1F');
    const std::size_t b = a == std::string_view::npos ? a : line.find('\x1F', a + 1);
    const std::string_view sectionPart = line.substr(0, a);
    const std::string_view keyPart =
        a == std::string_view::npos ? std::string_view() : line.substr(a + 1, b - a - 1);
    const std::string_view valuePart =
        b == std::string_view::npos ? std::string_view() : line.substr(b + 1);
    const std::string_view banned("\x1F;\r\n\0", 5);
    // A record before the wanted one must have a section and an index other
    // than 0, and the keys must differ, for a lookup to be decided by its key.
    record.section = "S" + cleaned(sectionPart, banned, 150);
    record.key = cleaned(keyPart, banned, 150) + "#" + std::to_string(records.size());
    record.value = cleaned(valuePart, std::string_view("\0", 1), kValueChars);
    records.push_back(std::move(record));
  }
  std::string file;
  for (std::size_t i = 0; i < records.size(); ++i) {
    file += "0;" + records[i].section + ";\r\n";
    file += std::to_string(i + 1) + ";" + records[i].key + ";" +
            ravlon::encipherText(records[i].value, kSettingsKey) + "\r\n";
  }
  check(ravlon::fuzz::writeFile(path, file), "cannot write the settings file");
  for (const Record& record : records) {
    check(ravlon::readSetting("", record.key, 0, path, kSettingsKey).view() == record.value,
          "a setting read back altered");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  ravlon::fuzz::InputReader input(data, size);
  const uint8_t mode = input.byte();
  const std::string path = ravlon::fuzz::scratchDirectory() + "/Morvane.Ini";
  if (mode % 2 == 0) {
    readRaw(path, input.rest());
  } else {
    readRecords(path, input.rest());
  }
  return 0;
}
