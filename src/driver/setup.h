// driver/setup.h: the run's first phase: the options read, an interrupted
// pack finished or undone, the table and memo files opened or created.
#pragma once

#include "driver/run.h"

// Every failure ends the program through fail_run.
void run_setup(ConversionRun& run, int argc, char** argv);
