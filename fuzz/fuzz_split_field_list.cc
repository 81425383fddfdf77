// Fuzzes the comma list splitter. The first byte chooses what the rest is:
// a raw list to split (any bytes), or values to join as a quoted or a plain
// comma list that must split back into exactly those values.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "settings/field_list.h"

namespace {

using ravlon::fuzz::check;

// Returns the values of `text` separated by unit separators, with the bytes
// in `banned` removed and each cut to the longest field a list may hold.
std::vector<std::string> valuesOf(std::string_view text, std::string_view banned) {
  std::vector<std::string> values(1);
  for (const char c : text) {
    if (c == '\x1F') {
      values.emplace_back();
    } else if (banned.find(c) == std::string_view::npos &&
               values.back().size() < ravlon::kFieldChars) {
      values.back().push_back(c);
    }
  }
  return values;
}

// Checks that splitting `text` gives `expected`, item by item.
void checkSplitsInto(const std::string& text, const std::vector<std::string>& expected) {
  ravlon::SplitFault fault;
  ravlon::StringList* list = ravlon::splitFieldList(text, &fault);
  check(fault.status == ravlon::kSplitDone, "a list of fitting fields is refused");
  check(ravlon::itemCount(list) == static_cast<int32_t>(expected.size()),
        "a field was lost or made up");
  for (std::size_t i = 0; i < expected.size(); ++i) {
    check(expected[i] == list->items[i], "a field came back altered");
  }
  ravlon::clear(list);
}

void splitRaw(std::string_view text) {
  ravlon::SplitFault fault{-1, -1};
  ravlon::StringList* list = ravlon::splitFieldList(text, &fault);
  if (fault.status == ravlon::kSplitDone) {
    check(fault.field == 0, "a field number without a fault");
    for (int32_t i = 0; i < ravlon::itemCount(list); ++i) {
      check(std::strlen(list->items[i]) <= ravlon::kFieldChars, "a field over its limit");
    }
  } else {
    check(fault.status == ravlon::kSplitFieldTooLong, "an unknown fault");
    check(list == nullptr, "a refused list was handed out");
    check(fault.field >= 1, "a fault without the number of its field");
  }
  ravlon::clear(list);
}

// Values holding anything but a line end or a zero byte, each enclosed in
// double quotes with its own double quotes doubled.
void splitQuoted(std::string_view text) {
  const std::vector<std::string> values = valuesOf(text, std::string_view("\r\n\0", 3));
  std::string joined;
  for (const std::string& value : values) {
    if (!joined.empty()) joined.push_back(',');
    joined.push_back('"');
    for (const char c : value) {
      joined.push_back(c);
      if (c == '"') joined.push_back('"');
    }
    joined.push_back('"');
  }
  checkSplitsInto(joined, values);
}

// Values without a comma, quote, line end or zero byte and not starting with
// a blank, joined by plain commas.
void splitPlain(std::string_view text) {
  std::vector<std::string> values = valuesOf(text, std::string_view(",\"\r\n\0", 5));
  for (std::string& value : values) value.erase(0, value.find_first_not_of(' '));
  std::string joined;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) joined.push_back(',');
    joined.append(values[i]);
  }
  // An empty last field counts only behind a non-empty plain field and its
  // comma: "a," holds two fields, "a,," and "," hold no empty field at the end.
  const std::size_t n = values.size();
  if (values[n - 1].empty() && (n == 1 || values[n - 2].empty())) values.pop_back();
  checkSplitsInto(joined, values);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  ravlon::fuzz::InputReader input(data, size);
  const uint8_t mode = input.byte();
  const std::string_view text = input.rest();
  switch (mode % 3) {
    case 0:
      splitRaw(text);
      break;
    case 1:
      splitQuoted(text);
      break;
    default:
      splitPlain(text);
      break;
  }
  return 0;
}
