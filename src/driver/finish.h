// driver/finish.h: the run's last phase: the new files completed, everything
// closed, in place the new memo file put where the old one was, then the
// statistics.
#pragma once

#include "driver/run.h"

// Every failure ends the run through fail_run.
void run_finish(ConversionRun& run);
