// golden_inputs_vfp.cpp: inputs of the stored runs of Visual FoxPro tables
// (version bytes 0x30, 0x31, 0x32), whose memo fields hold 4-byte block
// numbers: a check of every pointer form, packs of the sample table (and
// check mode on the files that they must leave), /D, refusals.
#include <string>
#include <vector>

#include "golden_inputs.h"
#include "vfp_sample.h"

namespace golden {

namespace {

void put_files(const InputDir& d, const fx::Table& t, const fx::Memo& m) {
  d.put("T.DBF", t.build());
  d.put("T.FPT", m.build());
}

// The packs of vfp_test.cpp (VfpPack): the sample in a table of each version
// byte, with 64-, 512- and 1-byte blocks, in place and into a new table.
struct VfpPack {
  const char* label;
  std::uint8_t version;
  std::uint32_t block_size;  // of the input memo file
  bool new_table;
  std::uint32_t new_block_size;
};

void add_packs(Inputs& in) {
  const VfpPack packs[] = {
      {"V30_B64_in_place", fx::kVfp, 64, false, 64},
      {"V31_B512_new_table", fx::kVfpAutoinc, 512, true, 512},
      {"V32_B1_in_place", fx::kVfpVarchar, 1, false, 1},
      {"V30_B64_7_B1_new_table", fx::kVfp, 64, true, 1},
      {"V31_B1_B512_in_place", fx::kVfpAutoinc, 1, false, 512},
      {"V32_B512_7_B64_new_table", fx::kVfpVarchar, 512, true, 64},
  };
  for (const VfpPack& p : packs) {
    add_input(in, std::string("vfp-pack-") + p.label, [p](const InputDir& d) {
      const vs::Sample s = vs::make_sample(p.version, p.block_size, vs::sample_records());
      put_files(d, s.table, s.memo);
    });
    // What the pack must leave (vfp_test.cpp holds it to these bytes), with
    // the day of the input table.
    add_input(in, std::string("vfp-pack-") + p.label + "-then-check", [p](const InputDir& d) {
      const vs::Sample s = vs::make_sample(p.version, p.block_size, vs::sample_records());
      const std::string base = p.new_table ? "OUT" : "T";
      const fx::NewMemo nm{fx::kFoxMemo, p.new_block_size, base, 0, false, s.scan_order};
      if (p.new_table) put_files(d, s.table, s.memo);
      d.put(base + ".DBF", vs::packed_table(s, nm.blocks(), s.table.date).build());
      d.put(base + ".FPT", nm.build());
    });
  }
}

void add_others(Inputs& in) {
  // Block numbers are read unsigned; the file position is their 32-bit
  // product: 0x80000000 x 64 = 0, 0xFFFFFFFF x 64 = -64. Block 9 holds a
  // picture. Header 32 + 2 x 32 + 1 + 263 = 360; byte 28 (0x07) is not 0:
  // production MDX "YES".
  add_input(in, "vfp-check-every-pointer-form", [](const InputDir& d) {
    fx::Table t = vs::vfp_table(fx::kVfp);
    t.fields = {{"ID", 'C', 3}, {"NOTE", 'M', 4}};
    t.rows = {{' ', {"A", fx::vptr(8)}},           {' ', {"B", fx::vptr(0)}},
              {' ', {"C", fx::vptr(10)}},          {' ', {"D", fx::vptr(0x80000000u)}},
              {' ', {"E", fx::vptr(0xFFFFFFFFu)}}, {' ', {"F", fx::vptr(9)}},
              {' ', {"G", fx::vptr(0x0100)}}};
    fx::Memo m{fx::kFoxMemo, 64};
    m.blocks = {{8, fx::fpt_block("Hello")}, {9, fx::fpt_block("pic", 0)}};
    m.size = 640;
    put_files(d, t, m);
  });

  // Check mode scans general fields beside memo fields, and a picture block
  // is in use for them; a double ('B' of 8 bytes) is no pointer.
  add_input(in, "vfp-check-general-fields", [](const InputDir& d) {
    fx::Table t = vs::vfp_table(fx::kVfp);
    t.fields = {{"ID", 'C', 3}, {"PIC", 'G', 4}, {"NOTE", 'M', 4}, {"AMT", 'B', 8}};
    t.rows = {{' ', {"AAA", fx::vptr(9), fx::vptr(8), std::string("\0\0\0\0\0\0\xf0\x3f", 8)}}};
    fx::Memo m{fx::kFoxMemo, 64};
    m.blocks = {{8, fx::fpt_block("text")}, {9, fx::fpt_block("\x89PNG", 0)}};
    put_files(d, t, m);
  });

  // /D: Deleted and Lost pointers become 4 zero bytes; the sound memo moves.
  add_input(in, "vfp-pack-disregard", [](const InputDir& d) {
    fx::Table t = vs::vfp_table(fx::kVfpVarchar);
    t.fields = {{"ID", 'C', 3}, {"NOTE", 'M', 4}};
    t.rows = {{' ', {"A", fx::vptr(9)}},
              {' ', {"B", fx::vptr(0xFFFFFFFFu)}},
              {' ', {"C", fx::vptr(10)}},
              {' ', {"D", fx::vptr(99)}}};
    fx::Memo m{fx::kFoxMemo, 64};
    m.blocks = {{9, fx::fpt_block("pic", 0)}, {10, fx::fpt_block("keep me")}};
    put_files(d, t, m);
  });

  // Refused in set-up (error 111), nothing created: another memo layout, and a
  // memo field not 4 bytes wide.
  for (const bool wide : {false, true}) {
    add_input(in, wide ? "vfp-refuse-memo-field-10-wide" : "vfp-refuse", [wide](const InputDir& d) {
      fx::Table t = vs::vfp_table(fx::kVfp);
      t.fields = {{"ID", 'C', 3}, {"NOTE", 'M', std::uint16_t(wide ? 10 : 4)}};
      t.rows = {{' ', {"AAA", fx::vptr(8), fx::vptr(0)}}};
      fx::Memo m{fx::kFoxMemo, 64};
      m.blocks = {{8, fx::fpt_block("text")}};
      put_files(d, t, m);
    });
  }
}

}  // namespace

void add_vfp_inputs(Inputs& in) {
  add_packs(in);
  add_others(in);
}

}  // namespace golden
