#include <cstdlib>

#include "support/fault.h"

namespace {

long read_fail_at() {
  const char* text = std::getenv("KORVATE_FAIL_AT");
  return text == nullptr ? 0 : std::strtol(text, nullptr, 10);
}

}  // namespace

bool fault_injected() {
  static long remaining = read_fail_at();
  if (remaining <= 0) return false;
  return --remaining == 0;
}
