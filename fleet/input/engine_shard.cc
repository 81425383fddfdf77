/*
 * Works out which share of the fleet this process takes from the variables a job engine sets. With
 * no share count given, both index and count come from a Slurm job array; with a count, only the
 * index is read. Shares are numbered from 1, and the two results are written only on success.
 */
#include "fleet/input/engine_shard.h"

#include <optional>
#include <string>

#include "base/command_line.h"
#include "base/shown_bytes.h"

namespace ravlon::fleet {
namespace {

// One below UINT32_MAX, so that the highest index, 4294967294, still fits uint32_t once 1 is added
// to make it a share number.
constexpr int64_t kMaxIndex = UINT32_MAX - 1;

// Returns true when `text` is written in decimal digits alone.
bool isDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Reads the variable `name` as a number from 0 into `value`, which stays
// empty when the variable is not set. The engine's text is shown escaped.
Status readIndex(const Environment& env, const char* name, std::optional<int64_t>& value) {
  value.reset();
  const std::optional<std::string> text = env.get(name);
  if (!text) return Status::done();
  value = readNumber(*text, 0, kMaxIndex);
  if (value) return Status::done();
  // Digits alone are reported as out of range and need no escaping; other text may hold anything
  // and is escaped.
  if (isDigits(*text)) {
    return Status::failed(std::string(name) + " is out of range: " + *text + " (0 to " +
                          std::to_string(kMaxIndex) + ")");
  }
  return Status::failed(std::string(name) + " is no number from 0: " + escapedText(*text));
}

Status slurmArrayShare(const Environment& env, uint32_t& index, uint32_t& count) {
  std::optional<int64_t> id, low, high, total, step;
  for (auto [name, value] :
       {std::pair{"SLURM_ARRAY_TASK_ID", &id}, std::pair{"SLURM_ARRAY_TASK_MIN", &low},
        std::pair{"SLURM_ARRAY_TASK_MAX", &high}, std::pair{"SLURM_ARRAY_TASK_COUNT", &total},
        std::pair{"SLURM_ARRAY_TASK_STEP", &step}}) {
    if (const Status read = readIndex(env, name, *value); !read.ok()) return read;
    if (!*value) {
      return Status::failed(std::string("--shard auto needs a Slurm job array (") + name +
                            " is not set); use --shard auto/N for a single index");
    }
  }
  // Step 1 and a span equal to the task count leave no gaps, so each share has its task:
  // --array=1,2,4 spans 4 indexes with 3 tasks and is refused.
  if (*step != 1 || *high - *low + 1 != *total || *id < *low || *id > *high || *total < 1) {
    return Status::failed(
        "--shard auto needs an array of consecutive indexes (--array=" + std::to_string(*low) +
        "-" + std::to_string(*high) + ", step " + std::to_string(*step) + ", " +
        std::to_string(*total) + " tasks); use --shard auto/N with N shares");
  }
  // The array may start anywhere: in --array=5-8, task 7 takes share 3 of 4.
  index = static_cast<uint32_t>(*id - *low + 1);
  count = static_cast<uint32_t>(*total);
  return Status::done();
}

}  // namespace

Status shardFromEngine(const Environment& env, uint32_t autoCount, uint32_t& index,
                       uint32_t& count) {
  if (autoCount == 0) return slurmArrayShare(env, index, count);
  std::optional<int64_t> engineIndex;
  const char* source = nullptr;
  // The first variable that is set wins. A Slurm index that cannot be read ends the search with
  // its error instead of falling back to the other variable.
  for (const char* name : {"SLURM_ARRAY_TASK_ID", "JOB_COMPLETION_INDEX"}) {
    if (const Status read = readIndex(env, name, engineIndex); !read.ok()) return read;
    if (engineIndex) {
      source = name;
      break;
    }
  }
  if (!engineIndex) {
    return Status::failed(
        "--shard auto/N needs SLURM_ARRAY_TASK_ID or JOB_COMPLETION_INDEX; neither is set");
  }
  // The index counts from 0 here, whatever the array's lowest one: with 4 shares, 3 is the last
  // accepted and becomes share 4.
  if (*engineIndex >= autoCount) {
    return Status::failed(std::string(source) + " " + std::to_string(*engineIndex) +
                          " names no share of " + std::to_string(autoCount) + " (indexes 0 to " +
                          std::to_string(autoCount - 1) + ")");
  }
  index = static_cast<uint32_t>(*engineIndex + 1);
  count = autoCount;
  return Status::done();
}

}  // namespace ravlon::fleet
