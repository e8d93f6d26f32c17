// golden_inputs_dbase7.cpp: inputs of the stored runs of dBASE 7 tables
// (version bytes 0x04, 0x8C) with 10-byte pointers into a dBASE IV memo
// file: a listing of every memo, packs of the sample table (and check mode
// on the files that they must leave), refusals of other memo layouts.
#include <string>

#include "dbase7_sample.h"
#include "golden_inputs.h"

namespace golden {

namespace {

void put_files(const InputDir& d, const std::string& base, const fx::Table& t, const fx::Memo& m) {
  d.put(base + ".DBF", t.build());
  d.put(base + ".DBT", m.build());
}

}  // namespace

void add_dbase7_inputs(Inputs& in) {
  // /I lists every memo, of all three fields, at its block; a zero-filled
  // pointer reads as its number. The refusals use the 0x8C one.
  for (const std::uint8_t version : {fx::kDbase7Memo, fx::kDbase7}) {
    add_input(in, version == fx::kDbase7 ? "dbase7-04-B512" : "dbase7-8C-B512",
              [version](const InputDir& d) {
                const d7::Sample s = d7::make_sample(version, 512);
                put_files(d, "T", s.table, s.memo);
              });
  }

  // The packs of dbase7_test.cpp (Dbase7Pack): both version bytes, in place
  // and into a new table, with other block sizes and /CU.
  const struct {
    const char* label;
    std::uint8_t version;
    std::uint32_t block_size;  // of the input memo file
    bool new_table;
    std::uint32_t new_block_size;
    bool upper;
  } packs[] = {
      {"V8C_B512_in_place", fx::kDbase7Memo, 512, false, 512, false},
      {"V04_B512_new_table", fx::kDbase7, 512, true, 512, false},
      {"V8C_B64_B1024_in_place", fx::kDbase7Memo, 64, false, 1024, false},
      {"V04_B512_4_B64_new_table", fx::kDbase7, 512, true, 64, false},
      {"V8C_B512_CU_in_place", fx::kDbase7Memo, 512, false, 512, true},
      {"V04_B64_CU_new_table", fx::kDbase7, 64, true, 64, true},
  };
  for (const auto& p : packs) {
    add_input(in, std::string("dbase7-pack-") + p.label, [p](const InputDir& d) {
      const d7::Sample s = d7::make_sample(p.version, p.block_size);
      put_files(d, "T", s.table, s.memo);
    });
    // What the pack must leave (dbase7_test.cpp holds it to these bytes), with
    // the day of the input table.
    add_input(in, std::string("dbase7-pack-") + p.label + "-then-check", [p](const InputDir& d) {
      const d7::Sample s = d7::make_sample(p.version, p.block_size);
      const std::string base = p.new_table ? "OUT" : "T";
      const fx::NewMemo nm{fx::kDbase4Memo,
                           p.new_block_size,
                           base,
                           0,
                           false,
                           d7::packed_memos(d7::sample_records(), p.upper)};
      if (p.new_table) put_files(d, "T", s.table, s.memo);
      d.put(base + ".DBF", d7::packed_table(s, nm.blocks(), s.table.date).build());
      d.put(base + ".DBT", nm.build());
    });
  }
}

}  // namespace golden
