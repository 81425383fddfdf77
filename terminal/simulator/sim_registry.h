// The entries a simulated terminal holds, and their file: one entry a line,
// "type name value" (the UPDSYSDB payload), lines ending in CR LF.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/status.h"

namespace ravlon::sim {

struct HeldEntry {
  std::string type;
  std::string name;
  std::string value;
};

// Returns true with `entry` split from a payload "type name value" (the value
// may hold blanks); false when the payload has no two blanks.
bool splitPayload(const std::string& payload, HeldEntry& entry);

// The held entries in the order first received, with an index by name, so
// that taking an entry costs the same however many are held. The file is
// written whole when asked (at the end of each connection), not per entry.
class Registry {
 public:
  // Returns done with the entries of `path` loaded (none when the file does
  // not exist), or fails with the reason.
  Status load(const std::string& path);
  // Adds the entry; a later entry of the same name replaces the earlier one
  // in place.
  void accept(const HeldEntry& entry);
  // Returns done once the file at `path` holds the entries, or fails with
  // the reason; it is replaced whole (written beside it, synced, then
  // renamed), so a reader never sees half.
  Status save(const std::string& path);
  // Returns true when entries were accepted since the last save or load.
  bool changed() const { return changed_; }

  const std::vector<HeldEntry>& entries() const { return entries_; }

 private:
  std::vector<HeldEntry> entries_;
  std::unordered_map<std::string, std::size_t> byName_;  // name -> place in entries_
  bool changed_ = false;
};

}  // namespace ravlon::sim
