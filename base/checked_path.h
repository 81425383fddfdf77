// A path resolved for a caller that may be more privileged than whoever
// laid it out (root running the fleet or writing an installation's
// settings file), on POSIX. The path is resolved one name at a time as the
// kernel would, every symbolic link on it checked before it is followed,
// and the last name's folder is then held open, so that what is read,
// written or replaced later is the file that was checked, whatever is
// renamed or planted on the path in between.
//
// A symbolic link is followed only when it belongs to the caller, to the
// owner of what it leads to, or to root: a user may point their own links at
// their own files, but cannot lead the caller to a file of somebody else.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "base/files.h"
#include "base/status.h"

namespace ravlon {

class CheckedPath {
 public:
  // What is done with a symbolic link at the path's last name.
  enum class LastLink {
    // Followed under the rule above, as every link before it.
    kFollow,
    // Not followed (kLink): the file itself must be named, as for a report
    // that is emptied and written anew.
    kRefuse,
    // Followed; a link of /proc to what a process holds open (/dev/fd/N,
    // /dev/stdin) is not walked by its text, which names no path for a
    // pipe, but opened as that open file, checked by the rule all the same.
    kFollowOrDescriptor,
  };

  CheckedPath() = default;
  CheckedPath(const CheckedPath&) = delete;
  CheckedPath& operator=(const CheckedPath&) = delete;
  CheckedPath(CheckedPath&& other) noexcept = default;
  CheckedPath& operator=(CheckedPath&& other) noexcept = default;

  // Returns done once `path` is resolved to what is at its last name (or to
  // a name in an existing folder where nothing is yet) with its folder held
  // open. Fails with the reason and, as its file status, kRefused for a link
  // the rule does not allow or a folder that changed while it was resolved;
  // kLink for a last link that `lastLink` refuses; kMissing for a link that
  // leads nowhere or a missing folder; kNotRegular for a folder; kFailed
  // otherwise.
  Status resolve(const std::string& path, LastLink lastLink);

  // Returns the path with every link resolved.
  const std::string& path() const { return path_; }
  // Returns the last name in its folder.
  const std::string& name() const { return name_; }
  // Returns the folder of the last name, open for its path only.
  const File& folder() const { return folder_; }
  // Returns the folder, leaving this path without it.
  File takeFolder() && { return std::move(folder_); }
  // Returns the identity of that folder.
  const FileIdentity& folderIdentity() const { return folderIdentity_; }
  // Returns true when something was at the last name when it was resolved.
  bool exists() const { return exists_; }
  // Returns true when that was a regular file.
  bool regular() const { return regular_; }
  // Returns the identity of what was there, when something was.
  const FileIdentity& identity() const { return identity_; }

  // Returns done with `file` open for reading on what was resolved when it
  // is a regular file, a FIFO or a pipe (reads then wait for the writer);
  // fails with kNotRegular for anything else, kMissing when nothing is
  // there, kRefused when it is no longer what was resolved.
  Status openForReading(File& file) const;

  // Returns done with `file` open for writing on the regular file at the
  // last name, emptied, or created there when missing with mode 0666 less
  // the umask. A link at the name fails with kLink, a FIFO or device with
  // kNotRegular, without waiting and without touching anything.
  Status openForRewriting(File& file) const;

  // Returns done with `file` open for writing (and reading, when `read`) on
  // the regular file at the last name as it stands, or on one created there
  // when missing with mode 0666 less the umask; refused as openForRewriting
  // refuses, but nothing changed, so that the caller may lock the file before
  // it empties or extends it.
  Status openForUpdating(File& file, bool read) const;

 private:
  std::string path_;
  std::string name_;
  File folder_;
  FileIdentity folderIdentity_;
  bool exists_ = false;
  bool regular_ = false;
  bool throughDescriptor_ = false;  // the last name is a descriptor link of /proc
  FileIdentity identity_;
};

}  // namespace ravlon
