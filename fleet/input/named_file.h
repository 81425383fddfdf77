// The files the fleet reads at paths its command line names (--from,
// --resume, --canary-from). Each path is resolved with CheckedPath: a fleet
// run by root follows no link of another user to a file not theirs,
// anywhere on the path.
#pragma once

#include <cstddef>
#include <string>

#include "base/status.h"

namespace ravlon::fleet {

// Reads the whole file at `path` ("-": standard input) into `text`: a
// regular file, or a pipe or FIFO read to its end, such as the /dev/fd/N
// that `--from <(command)` hands over. Fails with the reason when the path
// is refused, names something else, or holds more than `limit` bytes.
Status readNamedFile(const std::string& path, std::size_t limit, std::string& text);

// Returns how the fleet names a size limit: "64 MiB", or bytes when the
// limit is no whole number of MiB.
std::string limitText(std::size_t limit);

}  // namespace ravlon::fleet
