// driver/check/report.h: reporting a check's batch (driver/check/measure.h) in record
// order: the report lines, the progress and wait lines where a scan in record
// order writes them, and the statistics. A listing of every memo formats its
// lines on several threads; the output is the same byte for byte.
#pragma once

#include "driver/check/measure.h"
#include "driver/run.h"

// Reports the measured batch; the run's old block information and statistics
// change as a scan in record order would change them.
void report_batch(ConversionRun& run, const CheckBatch& batch);
