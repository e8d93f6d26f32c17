// driver/check/check_scan.h: the record scan of a check, the run's phase
// between set-up and finishing when nothing is written: the report.
#pragma once

#include "driver/run.h"

// Scans every record; a failure ends the run through fail_run.
void check_scan(ConversionRun& run);
