/*
 * Tests the settings file, the run log and the definition file the way the loads will use them,
 * and puts what is wrong into words. Three checks return a Status with the reason; the fourth
 * function returns one text for each definition line that goes unread. Paths and keys pass through
 * shown() before they enter a message. The functions share no state, but checkRunLogSpace passes
 * when the free space cannot be asked, so it complements checkRunLog and does not replace it.
 */
#include "fleet/input/installation_check.h"

#include <utility>

#include "base/files.h"
#include "base/secrets.h"
#include "base/shown_bytes.h"
#include "load/db_system.h"
#include "load/run_log.h"
#include "settings/definition_check.h"
#include "settings/ini_entry_builder.h"
#include "settings/settings_file.h"

namespace ravlon::fleet {
namespace {

// Returns the path as the fleet's English messages show it, control bytes
// escaped.
std::string shown(std::string_view path) {
  return escapedText({path});
}

// Returns " (working directory W)".
std::string inDirectory() {
  // A relative path in a message can only be followed together with this directory, which is asked
  // at the time of the call.
  return " (working directory " + shown(currentDirectory()) + ")";
}

// Returns the folder of `path`, "." for a bare name.
std::string folderOf(const std::string& path) {
  // "log/a.txt" gives "log" and "a.txt" gives ".". For "/a.txt" the part before the slash is
  // empty, so the root is returned by name.
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Returns `bytes` as people read a size: "812 KiB", "3.4 MiB".
std::string sizeText(uint64_t bytes) {
  // Both forms round down. Multiplying by ten before the division keeps one decimal in whole
  // numbers: 9437184 bytes give 90 tenths, shown as "9.0 MiB". The product would wrap only for
  // sizes above about 1.8 * 10^18 bytes, and the caller passes less than one rollover.
  if (bytes < 1024 * 1024) return std::to_string(bytes / 1024) + " KiB";
  const uint64_t tenths = bytes * 10 / (1024 * 1024);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MiB";
}

// Returns why the load never reads the key line `u`.
std::string unreadWhy(const UnreadKeyLine& u) {
  const std::string endKey = shown(u.endKey);
  switch (u.why) {
    case UnreadKeyLine::Why::kNoListKey: {
      const char* prefix = "";
      // Finds the key prefix of the section's list, so that the message can show the keys expected
      // there: for [REGVAL] these are SQL001 and SQL002. For a section without a list the prefix
      // stays empty.
      for (const DefinitionList& list : kDefinitionLists) {
        if (u.section == list.section) prefix = list.keyPrefix;
      }
      return "the list reads " + definitionKey(prefix, 1) + ", " + definitionKey(prefix, 2) +
             ", ... in turn";
    }
    case UnreadKeyLine::Why::kGivenTwice:
      return "line " + std::to_string(u.otherLine) + " gives the key first, and the first counts";
    case UnreadKeyLine::Why::kAfterMissing:
      return endKey + " is missing, which ends the list";
    case UnreadKeyLine::Why::kAfterEmpty:
      return endKey + " on line " + std::to_string(u.otherLine) + " is empty, which ends the list";
    case UnreadKeyLine::Why::kSecondSection:
      return "it stands in a second [" + u.section + "]; only the one on line " +
             std::to_string(u.otherLine) + " is read";
  }
  // Reached only for a value that has no case above. Leaving out a default lets the compiler warn
  // when a new reason is added.
  return {};
}

}  // namespace

// Works in three steps, each needing the one before: settle which file the name means, open it to
// learn whether it can be read, then decipher DB_SYSTEM from it to test the key.
Status checkSettingsFile(const std::string& path, std::string_view settingsKey, std::string& found,
                         std::string& note) {
  // Cleared first, so that a note from an earlier call cannot be taken for this one's.
  note.clear();
  const NameMatch match = matchFileName(path);
  // Set before the first return, so the caller has a path to show after a failure too.
  found = match.path;
  if (match.kind == NameMatch::Kind::kAmbiguous) {
    std::string reason = "the settings file " + shown(path) +
                         " does not exist, and several files differ from its name in case only:";
    for (const std::string& name : match.names) reason.append(" ").append(shown(name));
    reason.append(inDirectory()).append("; remove all but one");
    return Status::failed(std::move(reason));
  }
  if (match.kind == NameMatch::Kind::kOtherCase) {
    note = "the settings file " + shown(path) + " does not exist; reading " + shown(found) +
           ", as the loads do";
  }
  File file;
  switch (openForReading(found, file)) {
    case FileStatus::kOk:
      break;
    case FileStatus::kMissing:
      return Status::failed("the settings file " + shown(path) + " does not exist" + inDirectory() +
                            ": start the fleet in the installation's working " +
                            "directory, two levels below its root");
    case FileStatus::kNotRegular:
      return Status::failed("the settings file " + shown(found) + " is not a regular file" +
                            inDirectory());
    default:
      return Status::failed("cannot read the settings file " + shown(found) + inDirectory() + ": " +
                            lastFileError());
  }
  // The file was opened only to tell the kinds of failure apart; readSetting takes the path, not
  // this handle.
  file.close();
  // ravlon-load takes a DB_SYSTEM of control or non-ASCII bytes for one
  // deciphered under a wrong key.
  const bool text = isDbSystemText(readSetting("", "DB_SYSTEM", 0, found, settingsKey).view());
  // Only the form of the value is judged. A readable name of an unknown system passes here and is
  // left to the connect.
  if (!text) {
    return Status::failed("the settings key does not decipher the settings file " + shown(found) +
                          " (its DB_SYSTEM is no text): " + kSettingsKeyVariable +
                          " is wrong, or the file was written with another key");
  }
  return Status::done();
}

Status checkRunLog(const std::string& logPath) {
  const std::size_t slash = logPath.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : logPath.substr(0, slash);
  FileFacts facts;
  // Links are followed for the folder, so a link to a directory will do. The log itself is asked
  // about without following, further down.
  if (fileFacts(folder, Links::kFollow, facts) != FileStatus::kOk ||
      facts.kind != FileKind::kDirectory) {
    return Status::failed("the run log's folder " + shown(folder) + " does not exist" +
                          inDirectory() + ": every load's record is lost");
  }
  // Making a file in a directory takes the right to search it as well as the right to write it.
  if (checkAccess(folder, kMayWrite | kMayRun) != FileStatus::kOk) {
    return Status::failed("the run log's folder " + shown(folder) + " is not writable by this " +
                          "user: every load's record is lost");
  }
  if (const FileStatus log = fileFacts(logPath, Links::kNoFollow, facts); log != FileStatus::kOk) {
    // A missing log is no fault: the folder has just been found writable, so a load can create it.
    if (log == FileStatus::kMissing) return Status::done();
    const std::string why = lastFileError();
    return Status::failed("the run log " + shown(logPath) + ": " + why);
  }
  // Since the link was not followed, `facts` describe the link itself, and it is refused here even
  // when it leads to a regular file.
  if (facts.kind != FileKind::kRegular) {
    return Status::failed("the run log " + shown(logPath) +
                          " is no regular file (the loads follow no link): every load's "
                          "record is lost");
  }
  if (checkAccess(logPath, kMayWrite) != FileStatus::kOk) {
    return Status::failed("the run log " + shown(logPath) +
                          " is not writable by this user: every load's record is lost");
  }
  return Status::done();
}

Status checkRunLogSpace(const std::string& logPath) {
  uint64_t free = 0;
  if (freeSpaceFor(folderOf(logPath), free) != FileStatus::kOk) return Status::done();
  // Exactly one rollover's worth is enough; one byte less fails.
  if (free >= static_cast<uint64_t>(kRolloverSize)) return Status::done();
  return Status::failed("the file system of the run log " + shown(logPath) + " has " +
                        sizeText(free) + " free for this user, less than the " +
                        std::to_string(kRolloverSize) +
                        " bytes of one rollover: once it is full, every load's record is lost");
}

std::vector<std::string> unreadDefinitionLines(const std::string& directory,
                                               const std::string& dbSystem) {
  const NameMatch match = matchFileName(definitionFilePath(directory, dbSystem));
  // Without a single matching file there is nothing to examine, and the empty result looks the
  // same as that of a file with every line read.
  if (match.kind == NameMatch::Kind::kAmbiguous || match.kind == NameMatch::Kind::kNone) return {};
  const std::size_t slash = match.path.rfind('/');
  // Takes the name from the match, not from `dbSystem`, so that the message shows the spelling on
  // disk. The folder is left out.
  const std::string file =
      shown(slash == std::string::npos ? match.path : match.path.substr(slash + 1));
  std::vector<std::string> lines;
  for (const UnreadKeyLine& u : findUnreadKeyLines(match.path)) {
    lines.push_back("line " + std::to_string(u.line) + " of " + file + ", " + shown(u.key) +
                    " in [" + u.section + "], is never read: " + unreadWhy(u));
  }
  return lines;
}

}  // namespace ravlon::fleet
