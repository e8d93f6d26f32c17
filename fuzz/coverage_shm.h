// fuzz/coverage_shm.h: the shared memory through which the program started by
// fuzz_run hands its coverage counters back.
#pragma once

#include <cstddef>

namespace fuzz {

constexpr std::size_t kCoverageBytes = 1 << 16;
constexpr const char* kCoverageEnv = "KORVATE_FUZZ_COUNTERS";

}  // namespace fuzz
