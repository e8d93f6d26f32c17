// journal/journal_io.h: what the journal's two sources share, its writing and
// examining (journal.cpp) and its work on the table (journal_table.cpp):
// transfers of whole byte runs through a slot and the stream buffer of the
// files they open. For src/journal alone.
#pragma once

#include <cstddef>
#include <cstdint>

namespace journal_io {

constexpr std::size_t kJournalBuffer = std::size_t{64} * 1024;

// Writes, or reads, exactly n bytes through the slot; false when fewer went.
bool write_exact(std::int16_t slot, const std::uint8_t* bytes, std::size_t n);
bool read_exact(std::int16_t slot, std::uint8_t* to, std::size_t n);

}  // namespace journal_io
