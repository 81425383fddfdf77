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

// Collects what was printed, for tests.
class StringConsole : public Console {
 public:
  void print(std::string_view text) override { text_.append(text); }
  const std::string& text() const { return text_; }
  // Forgets what was printed so far.
  void clear() { text_.clear(); }

 private:
  std::string text_;
};

}  // namespace ravlon
