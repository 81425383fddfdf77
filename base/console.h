// The console: every text of the tool for the user goes to standard output.
#pragma once

#include <string>
#include <string_view>

namespace ravlon {

class Console {
 public:
  virtual ~Console() = default;
  // Writes `text` as it stands, without adding a line end.
  virtual void print(std::string_view text) = 0;
};

// Writes to standard output through stdio's buffer, flushed at exit.
class StdoutConsole : public Console {
 public:
  void print(std::string_view text) override;
};

}  // namespace ravlon
