// journal/journal_io.h: what the journal's two sources share, its writing and
// examining (journal.cpp) and its work on the table (journal_table.cpp): the
// stream buffer of the files they open. For src/journal alone.
#pragma once

#include <cstddef>

namespace journal_io {

constexpr std::size_t kJournalBuffer = std::size_t{64} * 1024;

}  // namespace journal_io
