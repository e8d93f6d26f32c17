#include <unistd.h>

#include <cstdlib>

#include "support/fault.h"

namespace {

long read_count(const char* variable) {
  const char* text = std::getenv(variable);
  return text == nullptr ? 0 : std::strtol(text, nullptr, 10);
}

// The exit status of a run that the countdown ended.
constexpr int kCrashStatus = 86;

}  // namespace

bool fault_injected() {
  static long remaining = read_count("KORVATE_FAIL_AT");
  if (remaining <= 0) return false;
  return --remaining == 0;
}

void fault_crash_point() {
  static long remaining = read_count("KORVATE_CRASH_AFTER");
  if (remaining <= 0) return;
  if (--remaining == 0) ::_exit(kCrashStatus);
}
