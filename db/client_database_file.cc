// The settings file as the source of the login; kept apart so that code
// which gives its own settings does not need the settings library.
#include <utility>

#include "db/client_database.h"

namespace ravlon {

ClientDatabase::ClientDatabase(Console& console, std::string settingsPath)
    : ClientDatabase(console, [path = std::move(settingsPath)](std::string_view key,
                                                               std::string_view settingsKey) {
        return readSetting("", key, 0, path, settingsKey);
      }) {}

}  // namespace ravlon
