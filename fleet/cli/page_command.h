// "ravlon-fleet page": the page of a night, made from the fleet's reports
// and, where given, its metrics file. It loads nothing and needs neither the
// database nor the installation's secrets.
#pragma once

#include <string>
#include <vector>

#include "base/status.h"

namespace ravlon::fleet {

struct PageOptions {
  std::string outputPath;                // --output: the page
  std::string metricsPath;               // --metrics: the fleet's metrics file
  std::vector<std::string> reportPaths;  // in the order written
  bool help = false;
};

// Fills `options` from the arguments after "page", or fails with the reason.
Status parsePageOptions(const std::vector<std::string>& args, PageOptions& options);

// Returns the usage text of "ravlon-fleet page --help".
const char* pageUsageText();

// Makes the page of `args` (the arguments after "page") and returns the
// exit code: 0 with the page written, 2 when the arguments are refused, a
// report or the metrics cannot be read, or the page cannot be written.
int runPageCommand(const std::vector<std::string>& args);

}  // namespace ravlon::fleet
