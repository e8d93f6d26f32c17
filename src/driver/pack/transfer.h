// driver/pack/transfer.h: the memo transfer of a pack: each moved memo written to
// the new memo file, its pointer rewritten, each record written out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/run.h"

// Moves the memo of memo field `field` (index in memo_fields) that old_block
// describes to the next free block of the new memo file.
void transfer_memo(ConversionRun& run, std::size_t field);
void rewrite_pointer(ConversionRun& run, std::size_t field, std::int32_t old_block, int code);
void write_back_record(ConversionRun& run);
// The letter case changes of /CU and /CL, in place; return buffer.
char* memo_to_upper(char* buffer, std::size_t count);
char* memo_to_lower(char* buffer, std::size_t count);
