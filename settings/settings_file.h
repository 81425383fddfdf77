// The installation settings file: two-line records with enciphered values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ravlon {

// Path of the installation settings file, relative to the working directory.
#ifdef _WIN32
inline constexpr const char* kSettingsPath = "..\\..\\Files\\Morvane.Ini";
#else
inline constexpr const char* kSettingsPath = "../../Files/Morvane.Ini";
#endif

// Returns the deciphered value (up to its first zero byte) of the first record
// whose section, key or index equals the one asked for; the empty text when
// none does or the file cannot be read. Prints and logs nothing.
std::string readSetting(std::string_view section, std::string_view key, int32_t index,
                        const std::string& path, std::string_view settingsKey);

}  // namespace ravlon
