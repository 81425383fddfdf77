// The builders of the entry lists in mode "*GEN", from the entry definition
// file "RAVLONISTRY.<dbSystem>.INI" and the value query.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/console.h"
#include "base/string_list.h"
#include "db/database.h"
#include "db/sql_text.h"
#include "load/run_log.h"
#include "load/tool_status.h"
#include "settings/entry_builder.h"

namespace ravlon {

struct IniProblem;

// Results of the builders besides 0 and the database's codes: kNoDefinition,
// kNoMemory, kDefinitionTooLong and kValueRowUnfit (load/tool_status.h).

// Size in bytes of the destination of one value read from the file, and the
// longest statement, type text, name text and joined value text.
inline constexpr std::size_t kIniValueSize = 2050;
inline constexpr std::size_t kDefinitionTextChars = 2049;

// The three lists of the definition file in the order the builders read
// them: each its section and the prefix of its keys.
struct DefinitionList {
  const char* section;
  const char* keyPrefix;
};
inline constexpr DefinitionList kDefinitionLists[] = {
    {"REGVAL", "SQL"}, {"TYPE", "TYP"}, {"NAME", "NAM"}};

// Returns key `n` of the list whose keys begin with `prefix`: the prefix and
// n in format "%03d" ("SQL001", "SQL1000").
std::string definitionKey(const char* prefix, int32_t n);

// Returns the path of the definition file of `dbSystem` in `directory`.
std::string definitionFilePath(const std::string& directory, const std::string& dbSystem);

// The marker of the terminal name in the statement.
inline constexpr const char* kTerminalMarker = "$parm01";

// Where a marker stands that cannot become a placeholder.
struct MarkerFault {
  enum class Kind {
    kNone,
    kInsideText,   // inside a literal, a quoted name or a comment
    kTouchesName,  // a letter, digit, "_", "$" or "#" right before or after it
  };
  Kind kind = Kind::kNone;
  std::size_t position = 0;  // of the marker in the statement
};

// Returns true with `bound` holding `statement` in which every "$parm01"
// became the builder's placeholder, which the database binds to the
// terminal name: one in the statement's own text, or a whole literal
// '$parm01' together with its quotes. Returns false with `fault` set when a
// marker stands inside a literal, quoted name or comment as the database of
// `dialect` reads the statement, or touches a name character.
bool placeTerminalPlaceholders(std::string_view statement, SqlDialect dialect, std::string& bound,
                               MarkerFault& fault);

// The lines of a definition file read once, for builders that need not
// read it anew for every key (the fleet's preview).
struct DefinitionSnapshot {
  std::string dbSystem;  // whose file it is
  std::string path;      // as the builders name it in their messages
  std::vector<std::string> lines;
};

// Returns true with the definition file of `dbSystem` in `directory` read
// into `snapshot`; false when it is not at its exact name or cannot be
// read, so that the builders look for it and say why as they always do.
bool takeDefinitionSnapshot(const std::string& directory, const std::string& dbSystem,
                            DefinitionSnapshot& snapshot);

class IniEntryBuilder : public EntryBuilder {
 public:
  // Reads the definition file from `directory`, or from `snapshot` when one
  // of the run's `dbSystem` is given; the console, the log, the database and
  // the snapshot must outlive the builder.
  IniEntryBuilder(RunLog& log, Console& console, Database& database, std::string directory = ".",
                  const DefinitionSnapshot* snapshot = nullptr);

  int32_t buildValueList(RunState& state) override;
  int32_t buildTypeList(RunState& state) override;
  int32_t buildNameList(RunState& state) override;

  // The section, keys and texts of one of the three lists.
  struct ListKind;

 private:
  // Returns the path of the definition file of `state.dbSystem`.
  std::string definitionFile(const RunState& state) const;
  // Returns 0 with the path of the definition file to read, its name matched
  // in another case when only that one exists; 3 after reporting a file
  // that cannot be read or whose name two files match in other cases.
  int32_t findDefinitionFile(const RunState& state, std::string& file) const;
  // Returns 0 with the values of the keys joined as `kind` says; 3 after
  // reporting a file that cannot be read or lacks the first key (missing or
  // empty); 5 after reporting input over a limit.
  // `pieceStarts`, when given, receives where each key's value begins.
  int32_t joinKeys(const RunState& state, const ListKind& kind, std::string& joined,
                   std::vector<std::size_t>* pieceStarts = nullptr) const;
  // Returns 0 with the builder's list split from `text`; 4 or 5 after
  // reporting why the text could not be split.
  int32_t splitInto(const ListKind& kind, const std::string& text, StringList*& list) const;
  // Returns 5 after reporting which part of the definition file `problem`
  // says is over its limit, in the section of `kind` at `key` of `file`.
  int32_t refuseTooLong(const IniProblem& problem, const ListKind& kind, const std::string& key,
                        const std::string& file) const;
  // Returns `code` after printing and logging a refusal.
  int32_t refuse(int32_t code, const std::string& consoleText, const std::string& logText) const;
  int32_t buildNamedList(RunState& state, const ListKind& kind, StringList*& list) const;

  RunLog& log_;
  Console& console_;
  Database& database_;
  std::string directory_;
  const DefinitionSnapshot* snapshot_;
  // The definition file last found in another case and said so (verbose).
  mutable std::string notedFile_;
};

}  // namespace ravlon
