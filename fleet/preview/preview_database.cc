/*
 * Connecting only reports success; the begin and end of a terminal's transaction go straight to
 * the driver.
 */
#include "fleet/preview/preview_database.h"

namespace ravlon::fleet {

int32_t PreviewDatabase::connectDatabase(RunState&) {
  return ora::kSuccess;
}

int32_t PreviewDatabase::beginPreview() {
  return driver_.beginReadOnlyTransaction();
}

void PreviewDatabase::endPreview() {
  driver_.rollbackReadOnlyTransaction();
}

}  // namespace ravlon::fleet
