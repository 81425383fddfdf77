// The fleet's preview: each terminal's entries as its load would build them,
// through the load's own collectEntries, printed one line an entry so that
// two previews can be compared with diff. Nothing is sent, no row is
// touched, nothing is logged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fleet/preview/preview_database.h"
#include "settings/entry_builder.h"
#include "settings/ini_entry_builder.h"

namespace ravlon::fleet {

// The mark on an entry that the load would refuse, and the line of a
// terminal whose value query would write.
inline constexpr const char* kMarkLineBreak = "refused: a line break";
inline constexpr const char* kMarkTooLong = "refused: too long";
inline constexpr const char* kNotPreviewable = "not previewable: the query writes";

// What a preview reads of the definition file once, as it begins, for every
// terminal and every session it previews on.
struct PreviewDefinition {
  std::string mode;  // "*GEN" or "*STO" in capitals, as the loads compare it
  std::string dbSystem;
  std::string directory;
  // The definition file, when it could be read at its exact name.
  DefinitionSnapshot snapshot;
  bool snapshotTaken = false;
  std::vector<std::string> unread;  // unreadDefinitionLines; none in "*STO"
};

// Returns the definition of a preview in `mode` ("*GEN" or "*STO" in any
// case) of the installation whose DB_SYSTEM setting is `dbSystem`, its
// definition file read from `directory` and, in mode "*GEN", checked for key
// lines the loads never read.
std::shared_ptr<const PreviewDefinition> readPreviewDefinition(std::string mode,
                                                               std::string dbSystem,
                                                               std::string directory = ".");

class FleetPreview {
 public:
  // `mode` is "*GEN" or "*STO" in any case; `dbSystem` the DB_SYSTEM setting,
  // which names the definition file; the definition file is read from
  // `directory`, and in mode "*GEN" checked for key lines the loads never
  // read.
  FleetPreview(PreviewDatabase& database, std::string mode, std::string dbSystem,
               std::string directory = ".");
  // Previews on `database` with a definition read before, shared with other
  // previews of the same run.
  FleetPreview(PreviewDatabase& database, std::shared_ptr<const PreviewDefinition> definition);

  // Returns the preview lines of the terminal `name`, each ending in a line
  // feed, fields separated by tabs (UTF-8, control characters as \xHH):
  //   terminal, type, name, value as sent, the step text's length [, mark]
  // or one line "terminal, not previewable: the query writes", "terminal,
  // failed: <the status in words>: <what the load would print> (status N)"
  // or "terminal, no entries"; then, for a terminal whose entries come from
  // the definition file, one line "terminal, warning: <words>" for each of
  // its key lines that the loads never read. `clean` is set when every
  // entry can be sent as it is and no line of the file goes unread;
  // `status`, when given, gets the status the entry collection ended with.
  std::string previewTerminal(const std::string& name, bool& clean, int32_t* status = nullptr);

  // Returns the key lines of the definition file the loads never read, in
  // words (unreadDefinitionLines); none in mode "*STO".
  const std::vector<std::string>& unreadLines() const { return definition_->unread; }

 private:
  PreviewDatabase& database_;
  std::shared_ptr<const PreviewDefinition> definition_;
};

}  // namespace ravlon::fleet
