// The tool's file operations behind one small seam: every call of the
// platform's file functions lives in one implementation file per platform
// (files_posix.cc, files_windows.cc), so that the callers read the same on
// every platform.
//
// The opens never block and never take a terminal: a FIFO or a device at a
// path is refused as "not a regular file", as a missing file would be, rather
// than hanging the run in the open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.h"

namespace ravlon {

// The separator of the paths the tool builds; Windows has its own.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// A path fixed at compile time, held in the platform's form.
template <std::size_t N>
struct FixedPath {
  char text[N] = {};
};

// Returns `path`, written with '/' between its parts, with the platform's
// separator in place of each '/'.
template <std::size_t N>
constexpr FixedPath<N> fixedPath(const char (&path)[N]) {
  FixedPath<N> result;
  for (std::size_t i = 0; i < N; ++i) result.text[i] = path[i] == '/' ? kPathSeparator : path[i];
  return result;
}

// Returns `name` inside `directory`, joined by the platform's separator.
std::string joinPath(std::string_view directory, std::string_view name);

// How a file operation ended.
enum class FileStatus : int32_t {
  kOk = 0,
  kMissing,     // nothing at the path (or a directory on the way is missing)
  kNotRegular,  // a FIFO, device, directory, socket: no regular file
  kLink,        // a symbolic link where none is followed (log and lock)
  kTooBig,      // more bytes than the caller's limit
  kRefused,     // the owner, group or mode of the file cannot be kept
  kFailed,      // any other failure; the system's words in lastFileError()
};

// Returns the system's words for the last failure of this thread (English).
std::string lastFileError();

// What makes two paths the same file.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
};

// An open file, closed when it goes.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  // Moving and destroying are inline: every log line opens and closes a
  // File, and the one that goes is mostly closed or moved from already.
  File(File&& other) noexcept : handle_(other.handle_), openToOthers_(other.openToOthers_) {
    other.handle_ = kNoHandle;
  }
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      if (isOpen()) close();
      handle_ = other.handle_;
      openToOthers_ = other.openToOthers_;
      other.handle_ = kNoHandle;
    }
    return *this;
  }
  ~File() {
    if (isOpen()) close();
  }

  // Returns true while a file is open.
  bool isOpen() const { return handle_ != kNoHandle; }
  // Returns the bytes read into `buffer`, 0 at the end of the file, -1 on a
  // failure (an interrupted read is retried).
  int64_t read(char* buffer, std::size_t capacity);
  // Returns true once all of `bytes` are written: one write where the system
  // takes them at once; a short or interrupted write is continued.
  bool writeAll(std::string_view bytes);
  // Returns the offset after the last write, which for a file opened for
  // appending is its size; -1 on a failure.
  int64_t position();
  // Returns true with the identity of the open file in `identity`.
  bool identity(FileIdentity& identity);
  // Returns true when some user other than the owner (group or others) has
  // any access right to the file; known from the open for reading.
  bool openToOthers() const { return openToOthers_; }
  // Returns true once the file holds an exclusive advisory lock (released
  // when the file is closed). While another process holds it, waits at most
  // `waitMillis` (for ever when negative); the wait also ends, false, when a
  // signal of interrupt.h arrives (errno EINTR).
  bool lockExclusive(int64_t waitMillis);
  // Returns true when closing went without failure; the file is closed in
  // any case.
  bool close();

  // The platform's handle: a descriptor on POSIX; room for a Windows HANDLE.
  using Handle = intptr_t;
  static constexpr Handle kNoHandle = -1;
  // Returns the platform's handle, for checks of the platform's own.
  Handle handle() const { return handle_; }
  // Takes over `handle` (for the implementation file).
  explicit File(Handle handle, bool openToOthers = false)
      : handle_(handle), openToOthers_(openToOthers) {}

 private:
  Handle handle_ = kNoHandle;
  bool openToOthers_ = false;
};

// Returns kOk with `file` open for reading on the regular file at `path`
// (links followed); kMissing, kNotRegular or kFailed otherwise.
FileStatus openForReading(const std::string& path, File& file);

// Returns kOk with the whole content of the regular file at `path`; kTooBig
// when it holds more than `limit` bytes (then `content` is incomplete).
FileStatus readWhole(const std::string& path, std::size_t limit, std::string& content);

// Returns kOk with `file` open for reading on what `path` names when that
// is a regular file, a pipe or a FIFO (a list handed over as `<(command)`);
// reads then wait for the writer. kNotRegular for a directory or a device.
FileStatus openStream(const std::string& path, File& file);

// Returns kOk with `file` open on a copy of the process's standard input,
// so that closing `file` leaves standard input itself open.
FileStatus openStandardInput(File& file);

// Waits, when `file` is a FIFO, until a writer has sent something or come
// and gone: a read of a FIFO that no writer has opened yet gives its end at
// once. A signal ends the wait, as it would end a read. Other files return
// at once.
void waitForWriter(const File& file);

// Returns kOk with what is left to read in `file`, up to its end; kTooBig
// when that is more than `limit` bytes (then `content` is incomplete),
// kFailed when a read fails.
FileStatus readRest(File& file, std::size_t limit, std::string& content);

// Returns kOk with `file` open for appending on the log at `path`, created
// when missing with mode 0666 less the umask. A symbolic link at the path,
// dangling or not, gives kLink and creates nothing: whoever may write the
// log's folder must not make the tool append to a file of their choosing.
FileStatus openForAppending(const std::string& path, File& file);

// Returns kOk with `file` open for appending as openForAppending opens it,
// but created when missing readable by its owner alone: for a file that
// may hold secrets in the clear, such as a capture of a dialogue.
FileStatus openPrivateForAppending(const std::string& path, File& file);

// Returns kOk with `file` open for writing on the regular file at `path`,
// emptied, or created when missing with mode 0666 less the umask. A link
// at the path gives kLink, a FIFO or device kNotRegular, without waiting
// and without touching anything: for a report the caller writes anew.
FileStatus openForRewriting(const std::string& path, File& file);

// Returns kOk with `file` open on the lock file at `path` (created like the
// log, no link followed); for reading only when writing it is refused:
// advisory locks work on such a file too.
FileStatus openLockFile(const std::string& path, File& file);

// Returns kOk with the identity and size of the file at `path` itself (a link
// is not followed); kMissing when there is none.
FileStatus linkIdentity(const std::string& path, FileIdentity& identity, int64_t& size);

// What a path leads to.
enum class FileKind {
  kRegular,
  kDirectory,
  kLink,   // a symbolic link, when it is not followed
  kOther,  // a FIFO, device or socket
};

// Whether a symbolic link at the end of a path is followed.
enum class Links { kFollow, kNoFollow };

// What the file system says of the file at a path.
struct FileFacts {
  FileKind kind = FileKind::kOther;
  FileIdentity identity;
};

// Returns kOk with the facts of the file at `path`, of what a link there
// leads to when `links` is kFollow; kMissing when nothing is there (or a
// followed link leads nowhere); kLink for a loop of links; kFailed
// otherwise, the system's words in lastFileError().
FileStatus fileFacts(const std::string& path, Links links, FileFacts& facts);

// Returns true when `a` and `b` name one file: the same text, or the same
// file reached another way (links followed). A missing file is the same as
// nothing but its own text.
bool sameFile(const std::string& a, const std::string& b);

// The rights that checkAccess asks for, to be or-ed; for a folder, kMayRun
// is entering it.
inline constexpr unsigned kMayRead = 4;
inline constexpr unsigned kMayWrite = 2;
inline constexpr unsigned kMayRun = 1;

// Returns kOk when the process's effective user has every right of
// `rights` on the file at `path` (links followed); kMissing when nothing is
// there; kFailed when a right is wanting or the check fails, the system's
// words in lastFileError(). Windows knows only the read-only attribute.
FileStatus checkAccess(const std::string& path, unsigned rights);

// Returns true when the file system holding `path` is mounted read-only.
bool onReadOnlyFileSystem(const std::string& path);

// Returns the path of this program's executable file, links resolved;
// empty when it cannot be known.
std::string executablePath();

// Returns true when the file at `path` was removed.
bool removeFile(const std::string& path);
// Returns true when the file at `from` now has the name `to` (replacing it).
bool renameFile(const std::string& from, const std::string& to);

// Returns kOk with the bytes that the file system holding `path` has free
// for this user (a file system's reserve for its administrator not
// counted); kMissing when there is nothing at the path.
FileStatus freeSpaceFor(const std::string& path, uint64_t& bytes);

// How the last name of a path was found in its folder. Installations copied
// from a file system that ignores case hold names such as "MORVANE.INI" where
// the tool asks for "Morvane.Ini".
struct NameMatch {
  enum class Kind {
    kExact,      // something is at the path as given (or the folder is unreadable)
    kOtherCase,  // nothing is, but exactly one name of the folder in another ASCII case
    kAmbiguous,  // nothing is, and two or more such names: `names` holds them
    kNone,       // nothing of that name in any case
  };
  Kind kind = Kind::kExact;
  // The path to open: as given, or with the one name found in its case.
  std::string path;
  // The names of the folder that differ from the asked one in case only.
  std::vector<std::string> names;
};

// Returns how the file at `path` is found: only its last name is matched
// without regard to ASCII case, never the folders before it. On Windows,
// whose file systems ignore case themselves, always kExact.
NameMatch matchFileName(const std::string& path);

// Returns the working directory of the process; empty when unknown.
std::string currentDirectory();

// Returns true with what standard input holds, at most `limit` bytes and one
// byte more to tell an overlong input. At a terminal it shows `prompt` on
// the error stream, keeps the typing from being echoed and ends with the
// first line. The input is held as a secret: it may be a password.
bool readStandardInput(std::size_t limit, const char* prompt, Secret& input);

// Reads the lines of an open file one after the other.
class LineReader {
 public:
  // What a CR at the very end of a file (no LF after it) is. Text files end
  // their lines in CR LF or LF, so a CR before an LF is always part of the
  // line end. A last line without an LF is the end of the file's text: the
  // settings file keeps a CR there as the value's last character (its format
  // says a value runs to the end of the text), the definition file drops it
  // like the blanks it trims anyway.
  enum class LastCr { kIsText, kIsLineEnd };

  LineReader(File& file, LastCr lastCr) : file_(file), lastCr_(lastCr) {}

  // Returns true with the next line, whatever its length, without its line
  // end; false at the end of the file or on a read failure. A zero byte
  // ends the line's text: the bytes after it up to the line end are dropped.
  bool next(std::string& line);

 private:
  // Returns true with the next line whole, zero bytes included.
  bool nextWhole(std::string& line);
  // Returns false when no byte is left.
  bool fill();

  File& file_;
  LastCr lastCr_;
  char buffer_[4096];
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool atEnd_ = false;
};

}  // namespace ravlon
