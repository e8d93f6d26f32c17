// driver/inplace/commit.h: the in-place commit: the journal of an in-place pack made
// and fed during the scan, then the deferred records written into the table
// and the new memo file put in the place of the old one.
#pragma once

#include <string>

#include "driver/run.h"

// journal_open makes the journal of the pack, right after set-up has made the
// scratch memo file (.DBC) that it names; journal_record adds the entry of
// the record at hand. A failure ends the run through fail_run.
void journal_open(ConversionRun& run);
void journal_record(ConversionRun& run);
// Writes the deferred records and the header into the input table and puts the
// new memo file in the place of the old one; on any failure the input table is
// restored and the error reported. When another program wrote the table or
// the memo file since the run opened them, the table keeps that program's
// bytes and its own original ones, and the run stops (error 112).
void commit_in_place(ConversionRun& run, const std::string& final_name);
// The check value of every byte of the open table's file (support/checksum.h,
// ByteHash), read through a reader of its own; false when it cannot be read.
bool table_check_value(DbfTable* t, std::uint64_t* check);
