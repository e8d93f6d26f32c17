#include "support/fault.h"

bool fault_injected() { return false; }
