// driver/batch.h: a directory of tables in one run: each table of the
// directory in turn, run as it would run alone with the same options, framed
// by its number, and a summary of how each one ended.
#pragma once

// Whether the table argument names a directory of tables: a directory (its
// name found as every name is) while the name with the ".DBF" that a table's
// name is given names no table, which keeps its meaning.
bool batch_named(const char* argument);

// Runs the tables of the directory after the tests that end the run before
// its first table (a failure of those ends the run through fail_run); returns
// the exit status: 2 when a table's run stopped, else 0.
int run_batch(const char* directory);
