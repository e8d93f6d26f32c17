// driver/inplace/recovery.h: an in-place pack that ended before its end, found by the
// journal it left beside the table, finished or undone by the next in-place
// pack; every other run stops at it.
#pragma once

#include "driver/run.h"

// Looks at a journal beside the table, right after the table file is opened
// and locked and before anything of it is read. A journal that fits the table
// tells of an in-place pack that ended before its end: an in-place pack
// finishes or undoes it (and says so on standard error); other runs stop at it.
// A sealed one that is damaged, or one of this table that no longer fits while
// the table holds some of the pack's bytes, stops every run with everything
// kept. One that is not the table's, or stale, is left alone; one never sealed
// an in-place pack removes, with the scratch file only where it proves it its
// own. A failure ends the run with the error of the failing operation.
void examine_journal(ConversionRun& run);
