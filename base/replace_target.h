// A file that is replaced as a whole, possibly by a more privileged user than
// the one who laid out its path (root writing an installation's settings
// file). The path is resolved once, every symbolic link on it checked, and
// the file's folder is then held open, so that reading, locking and
// replacing all work on the file that was checked, whatever is renamed or
// planted on the path in between.
//
// A symbolic link is followed only when it belongs to the caller, to the
// owner of what it leads to, or to root: a user may point their own links at
// their own files, but cannot lead the caller to a file of somebody else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/files.h"
#include "base/status.h"

namespace ravlon {

class ReplaceTarget {
 public:
  ReplaceTarget() = default;
  ReplaceTarget(const ReplaceTarget&) = delete;
  ReplaceTarget& operator=(const ReplaceTarget&) = delete;
  ReplaceTarget(ReplaceTarget&& other) noexcept = default;
  ReplaceTarget& operator=(ReplaceTarget&& other) noexcept = default;

  // Returns done once `path` is resolved to a file (or to a name in an
  // existing folder where none is yet) with its folder held open. Fails with
  // the reason and, as its file status, kRefused for a link the rule above
  // does not allow or a folder that changed while it was resolved; kMissing
  // for a link that leads nowhere or a missing folder; kNotRegular for a
  // directory, FIFO or device; kFailed otherwise.
  Status resolve(const std::string& path);

  // Returns the file's path with every link resolved.
  const std::string& path() const { return path_; }
  // Returns true when the file existed when it was resolved.
  bool exists() const { return exists_; }
  // Returns true when `other` was resolved to the same name in the same
  // folder (the file there may have been replaced since).
  bool samePlace(const ReplaceTarget& other) const;

  // Returns done with the file's bytes in `content` (empty for a file that
  // does not exist), read without following a link; fails with kRefused
  // when the file is no longer the one resolved, kTooBig past `limit` bytes.
  Status read(std::size_t limit, std::string& content);

  // Returns done with `lock` open on "<file>.lck" beside the file, created
  // when missing, no link followed. The lock file is never replaced, so a
  // lock on it holds across every replacement of the file. A failure gives
  // the system's words.
  Status openLock(File& lock);

  // Removes the temporary files that an interrupted replacement left beside
  // the file: regular files named "<file>.tmp-" and six characters, owned
  // by the caller, never through a link, and only when no writer holds
  // them: a replacement keeps its temporary file locked until it is renamed,
  // so one that is running in another process is left alone. Returns how
  // many went.
  int removeLeftovers();

  // Returns done once `content` replaced the file in one step: written to a
  // temporary file in its folder, locked while it is written, given the
  // owner, group and mode of the file it replaces (0600 for a new file),
  // synced, renamed over it and the folder synced. Fails with kRefused (file
  // unchanged) when the owner or group cannot be kept or the file is no
  // longer the one read; with kFailed otherwise.
  Status replace(std::string_view content);

  // Returns done once `content` replaced whatever file is now at the
  // resolved name, as replace does, but as a new file of the caller with
  // `mode` (POSIX bits; Windows gives the folder's rights): for a file
  // that each run writes anew for its readers, such as a metrics file.
  Status publish(std::string_view content, unsigned int mode);

 private:
  // Writes `content` to a temporary file, gives it `owner` and `group`
  // (unless -1) and `mode`, and renames it over the file.
  Status writeReplacement(std::string_view content, int64_t owner, int64_t group,
                          unsigned int mode);

  std::string path_;
  std::string name_;  // the file's name in its folder
  File folder_;       // the folder, open
  FileIdentity folderIdentity_;
  bool exists_ = false;
  FileIdentity identity_;  // of the file, when it exists
};

// Returns done once `content` replaced the file at `path` in one step, the
// path resolved and its links checked as above; the failures of resolve and
// replace otherwise.
Status replaceFile(const std::string& path, std::string_view content);

}  // namespace ravlon
