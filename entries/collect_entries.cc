/*
 * Fills a run's three parallel lists of values, types and names in one of two ways. Either the
 * builder makes each list in turn and their lengths are compared afterwards, or site rows are read
 * one by one and each kept row adds one item to every list. A failing step ends the work and its
 * code goes back to the caller, with whatever was already appended still in the lists.
 */
#include "entries/collect_entries.h"

#include <charconv>

#include "db/database.h"
#include "load/tool_status.h"
#include "settings/entry_builder.h"

namespace ravlon {
namespace {

// The site number's significant part: its last five characters, or the
// whole text when it is shorter than six.
std::string_view significantPart(std::string_view site) {
  // "1234567" gives "34567", while "12345" comes back whole. The result is a view into the
  // caller's string and lasts only until that string changes.
  return site.size() < 6 ? site : site.substr(site.size() - 5);
}

int32_t collectGeneral(RunState& state, CollectDependencies& deps) {
  deps.log.writeLog("allgemeine Eintr\xE4ge (*GEN) :\n");
  int32_t r = deps.builder.buildValueList(state);
  if (r == 0) r = deps.builder.buildTypeList(state);
  if (r == 0) r = deps.builder.buildNameList(state);
  if (r != 0) return r;
  const EntryLists& e = state.entries;
  if (itemCount(e.values) == itemCount(e.types) && itemCount(e.types) == itemCount(e.names)) {
    return 0;
  }
  const char* kMissing = "\n FEHLENDER PARAMETER IN INI-DATEI !!\n";
  deps.log.writeLog(kMissing);
  if (state.verbose) deps.console.print(kMissing);
  return kParameterError;
}

int32_t collectSites(RunState& state, CollectDependencies& deps) {
  deps.log.writeLog("Standortnummern (*STO) :\n");
  int32_t r = deps.database.openSiteQuery();
  if (r != 0) {
    // The literal is split after \xD6 because a hex escape takes in every hex digit that follows,
    // here the "ff".
    const std::string text = formatLine(
        "Fehler beim \xD6"
        "ffnen Tab. Kvs113Sto: %d",
        r);
    deps.log.writeLog(text);
    deps.console.print(text);
    return r;
  }
  EntryLists& e = state.entries;
  std::string siteNumber;
  for (int n = 1;;) {
    siteNumber.clear();
    r = deps.database.fetchSite(siteNumber);
    if (r == ora::kNoData) {
      deps.database.closeSiteQuery();
      return 0;
    }
    if (r != 0) {
      const std::string text = formatLine("Fehler Lesen aus Tab. Kvs113Sto: %d", r);
      deps.log.writeLog(text);
      deps.console.print(text);
      return r;
    }
    const std::string_view value = significantPart(siteNumber);
    // The test sees the shortened text and skips just a lone "0"; "00000" is kept.
    if (value == "0") continue;
    // A list that cannot grow ends the run here, before the terminal row is
    // touched, so lists of different lengths never reach the terminal.
    char name[16] = "StoNr";
    // Digits go in after the five letters, giving "StoNr1", "StoNr2". to_chars adds no terminating
    // null, so the length comes from nameEnd.
    const char* nameEnd = std::to_chars(name + 5, name + sizeof name, n).ptr;
    if (!append(e.types, "STRING") || !append(e.names, std::string_view(name, nameEnd - name)) ||
        !append(e.values, value)) {
      const char* kText = "Zu wenig Speicher f\xFCr die Standortnummern\n";
      deps.log.writeLog(kText);
      deps.console.print(kText);
      return kNoMemory;
    }
    // Skipped rows never get here, so the numbering has no gaps.
    ++n;
  }
}

}  // namespace

int32_t collectEntries(RunState& state, CollectDependencies& deps) {
  if (state.mode == "*GEN") return collectGeneral(state, deps);
  if (state.mode == "*STO") return collectSites(state, deps);
  deps.console.print("falscher Modus !!!\n");
  deps.log.writeLog("falscher Modus --> Abbruch");
  return kParameterError;
}

}  // namespace ravlon
