// The words of a terminal's outcome in the report, which the fleet writes
// and reads back for --resume, --longest-first and the page of a night.
#pragma once

namespace ravlon::fleet {

// The outcomes a report line gives.
inline constexpr const char* kOutcomeLoaded = "loaded";
inline constexpr const char* kOutcomeFailed = "failed";
inline constexpr const char* kOutcomeNotStarted = "not started";
// A load still running when the fleet ended: it may yet load its terminal.
inline constexpr const char* kOutcomeRunning = "left running";

}  // namespace ravlon::fleet
