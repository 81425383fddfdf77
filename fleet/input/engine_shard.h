// The fleet's share of the terminal list taken from the batch engine that
// runs it: a Slurm job array's task or a Kubernetes Indexed Job's pod.
#pragma once

#include <cstdint>

#include "base/secrets.h"
#include "base/status.h"

namespace ravlon::fleet {

// Sets `index` (from 1) of `count` from the engine's variables in `env`.
// `autoCount` 0 (--shard auto): the task's place in a Slurm array, share
// SLURM_ARRAY_TASK_ID - SLURM_ARRAY_TASK_MIN + 1 of SLURM_ARRAY_TASK_COUNT,
// only for an array of step 1 without gaps (MAX - MIN + 1 = COUNT). Otherwise
// (--shard auto/N): share index + 1 of `autoCount`, the index from
// SLURM_ARRAY_TASK_ID or JOB_COMPLETION_INDEX (from 0), so that a single
// task resubmitted alone keeps its share. Fails naming the variable at
// fault, or when no engine variable is set.
Status shardFromEngine(const Environment& env, uint32_t autoCount, uint32_t& index,
                       uint32_t& count);

}  // namespace ravlon::fleet
