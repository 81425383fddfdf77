// The key lines of an entry definition file that the load never reads: a
// mistyped key, a key after a gap or after an empty value, a key given twice,
// a second section of the same name. The load keeps its rules (it ends a list
// at its first missing or empty key, and the first of a key or section
// counts); this check names what those rules leave unread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ravlon {

struct UnreadKeyLine {
  enum class Why {
    kNoListKey,      // no key of its list, which reads PREFIX001, PREFIX002, ... in turn
    kGivenTwice,     // an earlier line gives the same key, and the first counts
    kAfterMissing,   // its number lies past a key missing from the section
    kAfterEmpty,     // its number lies past a key whose value is empty
    kSecondSection,  // it stands in a later section of the name: only the first is read
  };
  int32_t line = 0;     // counted from 1
  std::string section;  // "REGVAL", "TYPE" or "NAME"
  std::string key;      // as the line writes it
  Why why = Why::kNoListKey;
  // kAfterMissing, kAfterEmpty: the key that ends the list.
  std::string endKey;
  // kGivenTwice: the line that counts; kAfterEmpty: the line of the empty
  // key; kSecondSection: the header of the section that is read.
  int32_t otherLine = 0;
};

// Returns, in the order of the file, the key lines of the sections "REGVAL",
// "TYPE" and "NAME" of the definition file at `path` that the load never
// reads. Which lines it reads is found with the load's own lookup, key after
// key as the builders ask for them; a list that the lookup refuses (input
// over a limit) is left out, since the load refuses it aloud. A file that
// cannot be read has none.
std::vector<UnreadKeyLine> findUnreadKeyLines(const std::string& path);

}  // namespace ravlon
