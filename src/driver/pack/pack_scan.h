// driver/pack/pack_scan.h: the record scan of a pack, the run's phase between
// set-up and finishing when a new memo file is written: each sound memo moved
// into it, each record written out.
#pragma once

#include "driver/run.h"

// Scans every record; a failure ends the run through fail_run.
void pack_scan(ConversionRun& run);

// What a pack does with a memo of a verdict (a MemoProblem code): moves it
// into the new memo file, clears its pointer, or stops the run. A sound memo
// is moved; with /D a hex-coded pointer's memo is moved too (its pointer is
// written in text form), and a deleted or lost memo's pointer is cleared;
// everything else stops the run: a memo too big to read whole is never cut
// short, /D or not.
enum class PackAction { kMove, kClear, kStop };
PackAction pack_action(int code, bool disregard_errors);
