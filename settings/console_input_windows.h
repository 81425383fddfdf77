// The value input of ravlon-settings in the Windows build: standard input,
// read in binary; at a console the tool asks for the value and keeps it
// from being echoed (through the console mode).
#pragma once

#include <string>

#include "settings/settings_tool.h"

namespace ravlon {

class ConsoleValueInput : public ValueInput {
 public:
  bool readInput(std::string& input) override;
};

}  // namespace ravlon
