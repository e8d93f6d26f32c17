/*
 * Reads environment variables to make a chosen file operation fail, or to hold or end the process
 * around it. File code asks fault_injected before an operation and calls fault_crash_point after a
 * change, and the two count separately. Their countdowns are read once, at the first call, while
 * the other variables are looked up when needed.
 */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "support/fault.h"

namespace {

// An unset or non-numeric variable gives 0, which leaves its countdown off; "3+" reads as 3.
long read_count(const char* variable) {
  const char* text = std::getenv(variable);
  return text == nullptr ? 0 : std::strtol(text, nullptr, 10);
}

// The exit status of a run that the countdown ended.
constexpr int kCrashStatus = 86;

// "N+": the Nth operation and every one after it fail.
bool fails_on() {
  const char* text = std::getenv("KORVATE_FAIL_AT");
  return text != nullptr && text[0] != '\0' && text[std::strlen(text) - 1] == '+';
}

// Shows that the process stands here and waits until the file is removed.
void pause_here() {
  const char* name = std::getenv("KORVATE_PAUSE_FILE");
  if (name == nullptr || name[0] == '\0') return;
  if (std::FILE* f = std::fopen(name, "wb")) std::fclose(f);
  // Plain stdio keeps these opens out of the operation counts. If the file could not be created,
  // the first open fails and nothing waits.
  while (std::FILE* f = std::fopen(name, "rb")) {
    std::fclose(f);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

bool fault_injected() {
  static long pause = read_count("KORVATE_PAUSE_BEFORE");
  if (pause > 0 && --pause == 0) pause_here();
  static long remaining = read_count("KORVATE_FAIL_AT");
  static const bool sticky = fails_on();
  if (remaining <= 0) return false;
  // The count stays at 1 here: with "3+" two calls pass and the third and all later ones fail,
  // while plain "3" drops to 0 and fails once.
  if (remaining == 1 && sticky) return true;
  return --remaining == 0;
}

void fault_crash_point() {
  static long pause = read_count("KORVATE_PAUSE_AFTER");
  if (pause > 0 && --pause == 0) pause_here();
  static long remaining = read_count("KORVATE_CRASH_AFTER");
  if (remaining <= 0) return;
  if (--remaining == 0) std::_Exit(kCrashStatus);
}

void fault_table_hook(const char* table_name) {
  const char* text = std::getenv("KORVATE_APPEND_BEFORE_COMMIT");
  if (text == nullptr) return;
  std::FILE* f = std::fopen(table_name, "ab");
  if (f == nullptr) return;
  std::fputs(text, f);
  std::fclose(f);
}

void fault_pause_at(const char* point) {
  const char* at = std::getenv("KORVATE_PAUSE_AT");
  if (at != nullptr && std::strcmp(at, point) == 0) pause_here();
}

bool fault_lock_refused() {
  const char* text = std::getenv("KORVATE_LOCK_REFUSED");
  return text != nullptr && text[0] != '\0' && text[0] != '0';
}
