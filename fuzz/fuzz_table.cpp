// fuzz_table: the input is a table file. It is opened, its information lines are
// printed, every record it can hold is read and every field's bytes are looked
// at, as the driver's scan does.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dbf/dbf_table.h"
#include "scratch_dir.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  fuzz::silence_stdout();
  fuzz::scratch_dir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzz::scratch_dir() + "/T.DBF";
  if (!fuzz::write_file(path, data, size)) std::abort();

  DbfTable* t = dbf_new();
  if (t == nullptr) return 0;
  if (dbf_open(t, path.c_str(), 0) == 0) {
    dbf_print_info(t);
    // Every field's bytes lie inside the record buffer.
    unsigned sum = 0;
    const int fields = dbf_field_count(t);
    // No more records than the file can hold, and one more to see the failure.
    const std::uint64_t fits = size / std::max<std::uint16_t>(dbf_record_size(t), 1) + 1;
    const std::uint64_t records = std::min<std::uint64_t>(dbf_record_count(t), fits);
    for (std::uint64_t r = 0; r < records; ++r) {
      if (dbf_read_record(t) != 0) break;
      for (int i = 0; i < fields; ++i) {
        const FieldDescriptor* f = dbf_field_at(t, i);
        const std::uint8_t* bytes = field_data(f);
        for (std::uint16_t k = 0; k < field_length(f); ++k) sum += bytes[k];
      }
    }
    if (sum == 0xFFFFFFFFu) std::abort();  // keeps the reads
    dbf_close(t);
  } else if (dbf_slot(t) != -1) {
    dbf_close(t);  // a failed open may leave its slot open
  }
  dbf_delete(t);
  return 0;
}
