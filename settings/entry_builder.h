// The builders of the entry lists in mode "*GEN".
#pragma once

#include <cstdint>

namespace ravlon {

struct RunState;

class EntryBuilder {
 public:
  virtual ~EntryBuilder() = default;
  // Returns 0 when the values list of `state.entries` is built; 3 when the
  // definition file defines no statement; otherwise the failing status.
  virtual int32_t buildValueList(RunState& state) = 0;
  // Returns 0 when the types list is built; 3 when no type is defined.
  virtual int32_t buildTypeList(RunState& state) = 0;
  // Returns 0 when the names list is built; 3 when no name is defined.
  virtual int32_t buildNameList(RunState& state) = 0;
};

}  // namespace ravlon
