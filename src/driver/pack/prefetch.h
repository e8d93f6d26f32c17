// driver/pack/prefetch.h: reading ahead for a pack. Threads of their own read the
// memos of the records that the scan comes to next and hand them to the old
// memo file's slot just before the scan reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "driver/run.h"

// Stops the threads and frees everything; accepts nullptr.
void prefetch_stop(PackPrefetch* p);
using PackPrefetchPtr = std::unique_ptr<PackPrefetch, Releaser<&prefetch_stop>>;

// `threads` threads start reading ahead; nullptr when the table is too small
// for it to pay or no thread could be started.
PackPrefetchPtr prefetch_start(const ConversionRun& run, std::size_t threads);
// Before the scan reads the memo of the field (index in memo_fields) of the
// record (index in the table), at the block its pointer names.
void prefetch_supply(PackPrefetch* p, std::uint32_t record, std::size_t field, std::int64_t block);
// Ends the threads of the reading ahead and waits for them (a run that
// stops); its owner still frees it. Accepts nullptr; a second call finds none.
void prefetch_halt(PackPrefetch* p);
