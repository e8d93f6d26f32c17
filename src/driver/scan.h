// driver/scan.h: the record scan, the run's phase between set-up and
// finishing: a check's report, or a pack's memo transfer.
#pragma once

#include "driver/run.h"

// Scans every record; a failure ends the run through fail_run.
void run_scan(ConversionRun& run);
