// The fleet's checks of the installation before its first load, so that a
// wrong working directory, a wrong settings key or a missing log folder is
// named instead of showing as a database status or as loads without a
// record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace ravlon::fleet {

// Returns done with the path of the settings file to read in `found`:
// `path`, or the one file of its folder whose name differs from it in case
// only, as ravlon-load takes it (`note` then says so). Fails, with the file
// and the working directory named, when the file cannot be read or two
// names match, and when `settingsKey` does not decipher its DB_SYSTEM as
// text (a wrong key, as ravlon-load finds it).
Status checkSettingsFile(const std::string& path, std::string_view settingsKey, std::string& found,
                         std::string& note);

// Returns done when the run log at `logPath` can take the loads' lines: its
// folder exists and the effective user may write there, and the log, where
// it exists, is a regular file (no link) the effective user may write.
// Otherwise fails with what is wrong; nothing is ever created.
Status checkRunLog(const std::string& logPath);

// Returns done when the file system of the run log at `logPath` has at
// least one rollover's worth (10,485,760 bytes) free for this user: the
// loads write nothing and say nothing once it is full. Otherwise fails with
// how much is free. A folder that cannot be asked is checkRunLog's to name.
Status checkRunLogSpace(const std::string& logPath);

// Returns the key lines of the definition file of `dbSystem` in `directory`
// that the loads never read, each in words: "line 3 of
// RAVLONISTRY.SQLITE.INI, SQL003 in [REGVAL], is never read: SQL002 is
// missing, which ends the list". The file is found as the loads find it (a
// name in another case when only that one exists); none when it cannot be
// found, which the loads say themselves.
std::vector<std::string> unreadDefinitionLines(const std::string& directory,
                                               const std::string& dbSystem);

}  // namespace ravlon::fleet
