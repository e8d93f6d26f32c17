// driver/recovery.h: an in-place pack that ended before its end, found by the
// journal it left beside the table, finished or undone by the next in-place
// pack; every other run stops at it.
#pragma once

#include "driver/run.h"

// Looks at a journal beside the table, right after the table file is opened
// and locked and before anything of it is read. A journal that fits the table
// tells of an in-place pack that ended before its end: an in-place pack
// finishes or undoes it (and says so on standard error); other runs stop at it.
// One that does not fit is left alone; a torn one an in-place pack removes.
// A failure ends the run with the error of the failing operation.
void examine_journal(ConversionRun& run);
