/*
 * Answers every fault question with no and does nothing else.
 */
#include "support/fault.h"

bool fault_injected() { return false; }
void fault_crash_point() {}
void fault_table_hook(const char*) {}
void fault_pause_at(const char*) {}
bool fault_lock_refused() { return false; }
