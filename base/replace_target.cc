// The parts of the replaced file that need no call of the system.
#include "base/replace_target.h"

namespace ravlon {

Status replaceFile(const std::string& path, std::string_view content) {
  ReplaceTarget target;
  if (Status resolved = target.resolve(path); !resolved.ok()) return resolved;
  return target.replace(content);
}

}  // namespace ravlon
