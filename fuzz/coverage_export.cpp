// Linked into the program that fuzz_run starts. The compiler's coverage
// counters of the program are copied, when it exits, into the shared memory
// whose descriptor fuzz_run names in KORVATE_FUZZ_COUNTERS, so that the fuzzer
// sees what each input made the program do. Without that variable the program
// runs as usual.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "coverage_shm.h"

namespace {

std::uint8_t* g_start = nullptr;
std::uint8_t* g_stop = nullptr;
std::uint8_t* g_shared = nullptr;

void export_counters() {
  if (g_shared == nullptr || g_start == nullptr) return;
  const auto count = static_cast<std::size_t>(g_stop - g_start);
  std::memcpy(g_shared, g_start, count < fuzz::kCoverageBytes ? count : fuzz::kCoverageBytes);
}

}  // namespace

// Called by the instrumented code's constructors, before main, with the
// counters of the whole program (one range for a program linked statically).
extern "C" void __sanitizer_cov_8bit_counters_init(char* start, char* stop) {
  if (g_start != nullptr) return;
  g_start = reinterpret_cast<std::uint8_t*>(start);
  g_stop = reinterpret_cast<std::uint8_t*>(stop);
  const char* fd_text = std::getenv(fuzz::kCoverageEnv);
  if (fd_text == nullptr) return;
  const int fd = static_cast<int>(std::strtol(fd_text, nullptr, 10));
  void* shared = ::mmap(nullptr, fuzz::kCoverageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (shared == MAP_FAILED) return;
  g_shared = static_cast<std::uint8_t*>(shared);
  // Registered before main: runs after everything the program itself registers.
  std::atexit(export_counters);
}
