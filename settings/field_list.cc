#include "settings/field_list.h"

#include <string>

namespace ravlon {
namespace {

bool endsList(std::size_t pos, std::string_view text) {
  return pos >= text.size() || text[pos] == '\r' || text[pos] == '\n';
}

// Scans one comma list into a StringList, field by field.
class FieldScanner {
 public:
  FieldScanner(std::string_view text, const Allocator& alloc) : text_(text), alloc_(alloc) {}

  // Returns kSplitDone with the items in `list`, or the reason it stopped.
  int32_t run(StringList*& list) {
    std::size_t pos = 0;
    bool commaFlag = false;
    for (;;) {
      field_.clear();
      while (pos < text_.size() && text_[pos] == ' ') ++pos;
      if (endsList(pos, text_)) {
        return commaFlag ? keep(list) : kSplitDone;
      }
      const char c = text_[pos];
      int32_t r = kSplitDone;
      if (c == ',') {
        commaFlag = false;
        r = keep(list);
        ++pos;
      } else if (c == '"') {
        r = quoted(++pos, commaFlag, list);
      } else {
        r = unquoted(pos, commaFlag, list);
      }
      if (r != kSplitDone) return r;
    }
  }

  int32_t failedField() const { return failedField_; }

 private:
  // Takes characters up to a comma or the end of the list; a double quote is
  // an ordinary character here.
  int32_t unquoted(std::size_t& pos, bool& commaFlag, StringList*& list) {
    while (!endsList(pos, text_) && text_[pos] != ',') {
      if (!take(text_[pos++])) return kSplitFieldTooLong;
    }
    commaFlag = pos < text_.size() && text_[pos] == ',';
    if (commaFlag) ++pos;
    return keep(list);
  }

  // Takes characters up to the closing double quote; two double quotes stand
  // for one. The list's end closes an unclosed field.
  int32_t quoted(std::size_t& pos, bool& commaFlag, StringList*& list) {
    for (;;) {
      if (endsList(pos, text_)) {
        commaFlag = false;
        return keep(list);
      }
      const char c = text_[pos++];
      if (c != '"') {
        if (!take(c)) return kSplitFieldTooLong;
        continue;
      }
      commaFlag = false;
      if (pos < text_.size() && text_[pos] == '"') {
        ++pos;
        if (!take('"')) return kSplitFieldTooLong;
        continue;
      }
      if (pos < text_.size() && text_[pos] == ',') ++pos;
      return keep(list);
    }
  }

  bool take(char c) {
    if (field_.size() == kFieldChars) {
      failedField_ = items_ + 1;
      return false;
    }
    field_.push_back(c);
    return true;
  }

  int32_t keep(StringList*& list) {
    if (append(list, field_, alloc_) != 1) {
      failedField_ = items_ + 1;
      return kSplitNoMemory;
    }
    ++items_;
    return kSplitDone;
  }

  std::string_view text_;
  const Allocator& alloc_;
  std::string field_;
  int32_t items_ = 0;
  int32_t failedField_ = 0;
};

}  // namespace

StringList* splitFieldList(std::string_view text, SplitFault* fault, const Allocator& alloc) {
  StringList* list = nullptr;
  FieldScanner scanner(text, alloc);
  const int32_t status = scanner.run(list);
  if (fault != nullptr)
    *fault = SplitFault{status, status == kSplitDone ? 0 : scanner.failedField()};
  if (status != kSplitDone) clear(list, alloc);
  return list;
}

}  // namespace ravlon
