#include "support/fault.h"

bool fault_injected() { return false; }
void fault_crash_point() {}
