// Cutting a comma list with optional double quotes into a list of fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/string_list.h"
#include "load/tool_status.h"

namespace ravlon {

// A field of a comma list holds at most this many characters.
inline constexpr std::size_t kFieldChars = 249;

// Why splitFieldList gave up: kSplitDone, kSplitFieldTooLong or
// kSplitNoMemory (load/tool_status.h).

struct SplitFault {
  int32_t status = kSplitDone;
  // Number of the field that could not be taken, counted from 1.
  int32_t field = 0;
};

// Returns a list with one item per field of `text`, null when the text holds
// no field. A field of more than 249 characters, or memory running out, gives
// null with the reason in `*fault`; a field is never cut and never dropped.
StringList* splitFieldList(std::string_view text, SplitFault* fault = nullptr,
                           const Allocator& alloc = systemAllocator());

}  // namespace ravlon
