// driver/pack/pack_scan.h: the record scan of a pack, the run's phase between
// set-up and finishing when a new memo file is written: each sound memo moved
// into it, each record written out.
#pragma once

#include "driver/run.h"

// Scans every record; a failure ends the run through fail_run.
void pack_scan(ConversionRun& run);
