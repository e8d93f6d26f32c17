// driver/setup.h: the run's first phase: the options read, an interrupted
// pack finished or undone, the table and memo files opened or created.
#pragma once

#include "driver/run.h"

// The banner, then --version, --help and the usage, which end the program,
// or the options into g_settings: a rejected one ends the run through
// fail_run. Read once, also for a directory of tables.
void run_read_arguments(int argc, char** argv);

// Set-up of the table's run with the settings as they stand: the table named
// as given (".DBF" added when it has no extension). Every failure ends the
// run through fail_run.
void run_setup(ConversionRun& run, const char* table);
