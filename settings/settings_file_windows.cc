// Reading and replacing the settings file in the Windows build.
#include <string>

#include "run/windows_file.h"
#include "settings/settings_tool.h"

namespace ravlon {

namespace {

// A settings file holds a handful of records; anything bigger is no such file.
constexpr std::size_t kFileSizeLimit = 1 << 20;

// Returns the system's text for `error`, without its line end.
std::string systemText(DWORD error) {
  char* text = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result = length != 0 ? std::string(text, length) : "error " + std::to_string(error);
  ::LocalFree(text);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
  return result;
}

}  // namespace

int32_t readSettingsFile(const std::string& path, std::string& content, bool& exists,
                         std::string& error) {
  content.clear();
  exists = false;
  win32::FileHandle file;
  switch (win32::openRegular(path, GENERIC_READ, OPEN_EXISTING, file)) {
    case win32::OpenStatus::kOpened:
      break;
    case win32::OpenStatus::kMissing:
      return 0;
    case win32::OpenStatus::kNotRegular:
      error = "not a regular file";
      return 1;
    case win32::OpenStatus::kFailed:
      error = systemText(::GetLastError());
      return 1;
  }
  exists = true;
  if (!win32::readAll(file.get(), kFileSizeLimit, content)) {
    error = systemText(::GetLastError());
    return 1;
  }
  if (content.size() > kFileSizeLimit) {
    error = "file too big for a settings file";
    return 1;
  }
  return 0;
}

int32_t replaceSettingsFile(const std::string& path, const std::string& content,
                            std::string& error) {
  DWORD code = 0;
  if (win32::replaceWhole(path, content, code)) return 0;
  error = "cannot replace the file: " + systemText(code);
  return 1;
}

}  // namespace ravlon
