// golden_inputs_pack.cpp: inputs of the stored pack runs. Every pack that
// completes (pack_scenarios.cpp) with its input, and again with the files that
// it must leave, for check mode to read back; packs that stop.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "golden_inputs.h"
#include "pack_support.h"

namespace golden {

namespace {

using pk::PackPlan;

// The input files of a plan, and any further files of the scenario.
void put_plan(const InputDir& d, const PackPlan& p,
              const std::map<std::string, fx::Bytes>& before = {}) {
  d.put("T.DBF", p.table.build());
  d.put(p.old_memo_name(), p.memo.build());
  for (const auto& [name, bytes] : before) d.put(name, bytes);
}

void add_completed(Inputs& in) {
  for (const pk::Scenario& sc : pk::scenarios()) {
    add_input(in, "pack-" + sc.name, [sc](const InputDir& d) { put_plan(d, sc.plan, sc.before); });
    // The files that the pack leaves as its plan has them (pack_test holds
    // the pack to them byte for byte), with the day of the input table.
    add_input(in, "pack-" + sc.name + "-then-check", [sc](const InputDir& d) {
      for (const auto& [name, bytes] : pk::want_files(sc.plan, sc.plan.table.date)) {
        d.put(name, bytes);
      }
    });
  }
}

// The standard records in a dBASE IV table with 512-byte blocks, which most
// refusals use.
PackPlan standard_plan() {
  return pk::plan_for(pk::make_sample(fx::kDbase4Memo, 512, pk::standard_records()), {"/P"}, "",
                      {fx::kDbase4Memo, 512});
}

void add_big(Inputs& in) {
  // The table of the failure countdowns (pack_safety_test.cpp): a few hundred
  // file operations.
  add_input(in, "pack-big", [](const InputDir& d) {
    put_plan(d, pk::plan_for(pk::big_sample(), {"/P"}, "", {fx::kDbase4Memo, 512}));
  });
}

void add_stops(Inputs& in) {
  // A memo whose length word runs far past the end of the file stops the pack
  // even with /D. Block 1 "fine" (4 bytes), block 2 claims 5000 bytes in a
  // 3-block file: (5000 + 8 + 511) / 512 = 10 blocks, 2 + 10 > 3. In a new
  // table, record 1 had been written and its memo moved: both files go again.
  add_input(in, "pack-stop-too-big", [](const InputDir& d) {
    fx::Table t;
    t.version = fx::kDbase4Memo;
    t.fields = pk::sample_fields();
    t.rows = {{' ', {"one", fx::ptr(1), "1", ""}}, {' ', {"two", fx::ptr(2), "2", ""}}};
    fx::Memo m;
    m.kind = fx::kDbase4Memo;
    m.base_name = "T";
    m.blocks = {{1, fx::dbt4_memo("fine")},
                {2, fx::join({{0xFF, 0xFF, 0x08, 0x00}, fx::le32(5008), fx::bytes("cut short")})}};
    m.size = 3 * 512;
    d.put("T.DBF", t.build());
    d.put("T.DBT", m.build());
  });

  // A memo that the dBASE III layout would cut short, written there with both
  // end bytes, cannot be moved there: its first 0x1A is followed by a second
  // one, or by nothing but zero bytes up to the end of its block, or its data
  // holds a closing pair with only zero bytes behind it in its block. The run
  // stops before anything of it is written.
  const std::pair<const char*, std::string> cut_short[] = {
      {"pack-stop-end-byte-in-data", std::string("bad\x1A\x1A") + "data"},
      {"pack-stop-data-ends-in-end-byte", std::string("ends in\x1A")},
      {"pack-stop-end-byte-then-zeros", std::string("ab\x1A") + std::string(509, '\0')},
      {"pack-stop-closing-pair-in-data",
       std::string("P\x1AQ") + std::string(1019, 'r') + "\x1A\x1A" + "more"}};
  for (const auto& [name, data] : cut_short) {
    add_input(in, name, [data = data](const InputDir& d) {
      const pk::Sample s = pk::make_sample(fx::kFoxMemo, 64, {{"a", "good", ""}, {"b", data, ""}});
      d.put("T.DBF", s.table.build());
      d.put("T.FPT", s.memo.build());
    });
  }

  // Output files that exist, under the output's name in any letter case, are
  // refused and left alone; when the memo file exists, the new table had been
  // made already and is removed again.
  for (const char* existing : {"OUT.DBF", "out.dbf", "OUT.DBT"}) {
    const std::string name = existing;
    add_input(in, std::string("pack-stop-existing-") + existing, [name](const InputDir& d) {
      put_plan(d, standard_plan());
      d.put(name, fx::bytes(name == "OUT.DBT" ? "another memo file" : "another table"));
    });
  }

  // Rewritten pointers would land on other fields when the record size does
  // not match the fields (which fill 35 bytes). One record, so that check mode
  // reads it whole.
  for (const std::uint16_t record_size : {std::uint16_t{36}, std::uint16_t{34}}) {
    add_input(in, "pack-stop-record-size-" + std::to_string(record_size),
              [record_size](const InputDir& d) {
                pk::Sample s = pk::make_sample(fx::kDbase4Memo, 512, {{"a", "the only memo", ""}});
                s.table.record_size = record_size;
                d.put("T.DBF", s.table.build());
                d.put("T.DBT", s.memo.build());
              });
  }
}

void must(bool ok, const char* what) {
  if (!ok) {
    std::perror(what);
    std::abort();
  }
}

// Tables and memo files that a pack refuses to touch, beside the standard
// table in place.
void add_refusals(Inputs& in) {
  // Reached through other names: a pack in place would leave them behind.
  add_input(in, "pack-refuse-table-hard-link", [](const InputDir& d) {
    put_plan(d, standard_plan());
    must(::link((d.path() + "/T.DBF").c_str(), (d.path() + "/T.BAK").c_str()) == 0, "link");
  });
  add_input(in, "pack-refuse-memo-hard-link", [](const InputDir& d) {
    put_plan(d, standard_plan());
    must(::link((d.path() + "/T.DBT").c_str(), (d.path() + "/SNAP.DBT").c_str()) == 0, "link");
  });
  add_input(in, "pack-refuse-memo-symbolic-link", [](const InputDir& d) {
    put_plan(d, standard_plan());
    d.mkdir("store");
    std::filesystem::rename(d.path() + "/T.DBT", d.path() + "/store/T.DBT");
    std::filesystem::create_symlink("store/T.DBT", d.path() + "/T.DBT");
  });
  // Beside T.DBF and T.DBT, a copy t.dbf finds T.DBT as its memo file too.
  add_input(in, "pack-refuse-memo-shared", [](const InputDir& d) {
    put_plan(d, standard_plan());
    d.put("t.dbf", standard_plan().table.build());
  });
  // Files without any write bit: their owner made them read-only.
  add_input(in, "pack-refuse-memo-read-only", [](const InputDir& d) {
    put_plan(d, standard_plan());
    must(::chmod((d.path() + "/T.DBT").c_str(), 0444) == 0, "chmod");
  });
  add_input(in, "pack-refuse-table-read-only", [](const InputDir& d) {
    put_plan(d, standard_plan());
    must(::chmod((d.path() + "/T.DBF").c_str(), 0444) == 0, "chmod");
  });
  // The header counts one record less than the table holds.
  add_input(in, "pack-refuse-count-low", [](const InputDir& d) {
    PackPlan p = standard_plan();
    p.table.record_count = static_cast<std::uint32_t>(p.table.rows.size() - 1);
    put_plan(d, p);
  });
  // Files that are not regular files fail as missing ones and never block.
  add_input(in, "pack-refuse-memo-named-pipe", [](const InputDir& d) {
    d.put("T.DBF", standard_plan().table.build());
    must(::mkfifo((d.path() + "/T.DBT").c_str(), 0600) == 0, "mkfifo");
  });
  add_input(in, "pack-refuse-table-named-pipe", [](const InputDir& d) {
    must(::mkfifo((d.path() + "/T.DBF").c_str(), 0600) == 0, "mkfifo");
  });
  // A file of the journal's name that is not this table's journal.
  add_input(in, "pack-refuse-foreign-journal", [](const InputDir& d) {
    put_plan(d, standard_plan());
    d.put("t.dbj", fx::bytes("another program"));
  });
  add_input(in, "pack-refuse-journal-mark-without-a-table", [](const InputDir& d) {
    put_plan(d, standard_plan());
    d.put("T.DBJ", fx::bytes("KVJRNL\r\n\x01\x00\xff\xff\x00\x00"));
  });
  // An existing output that cannot be read is not overwritten either.
  add_input(in, "pack-refuse-output-exists-unreadable", [](const InputDir& d) {
    put_plan(d, standard_plan());
    d.put("OUT.DBF", fx::bytes("write only"));
    must(::chmod((d.path() + "/OUT.DBF").c_str(), 0200) == 0, "chmod");
  });

  // The scratch name of an in-place pack is never taken over from anything
  // that exists: a file in any letter case, a symbolic link (to a file or to
  // nothing), a directory.
  for (const char* name : {"T.DBC", "t.dbc"}) {
    const std::string scratch = name;
    add_input(in, std::string("pack-refuse-scratch-file-") + name, [scratch](const InputDir& d) {
      put_plan(d, standard_plan());
      d.put(scratch, fx::bytes("a database container of another program"));
    });
  }
  add_input(in, "pack-refuse-scratch-link", [](const InputDir& d) {
    put_plan(d, standard_plan());
    d.put("TARGET.TXT", fx::bytes("the file the link names"));
    std::filesystem::create_symlink("TARGET.TXT", d.path() + "/T.DBC");
  });
  add_input(in, "pack-refuse-scratch-dangling-link", [](const InputDir& d) {
    put_plan(d, standard_plan());
    std::filesystem::create_symlink("NOWHERE.TXT", d.path() + "/T.DBC");
  });
  add_input(in, "pack-refuse-scratch-directory", [](const InputDir& d) {
    put_plan(d, standard_plan());
    d.mkdir("T.DBC");
    d.put("T.DBC/INSIDE.TXT", fx::bytes("kept"));
  });
}

// Tables that bear the name of their memo file, scratch file or journal
// (pack_lock_test.cpp): an in-place pack stops before it makes anything.
void add_names_meet(Inputs& in) {
  const struct {
    const char* name;
    std::uint8_t kind;
    const char* table;
    const char* memo;
  } meetings[] = {
      {"foxpro_table_named_dbt", fx::kFoxMemo, "F.DBT", "F.FPT"},
      {"found_in_lower_case", fx::kFoxMemo, "f.dbt", "f.fpt"},
      {"dbase4_table_named_fpt", fx::kDbase4Memo, "T.FPT", "T.DBT"},
      {"table_named_dbc", fx::kDbase4Memo, "T.DBC", "T.DBT"},
      {"table_named_dbj", fx::kDbase3Memo, "T.DBJ", "T.DBT"},
  };
  for (const auto& m : meetings) {
    add_input(in, std::string("pack-names-meet-") + m.name, [m](const InputDir& d) {
      const PackPlan p = pk::plan_for(pk::make_sample(m.kind, 512, pk::standard_records()), {"/P"},
                                      "", {m.kind, 512});
      d.put(m.table, p.table.build());
      d.put(m.memo, p.memo.build());
    });
  }
}

}  // namespace

// A folder of tables for the runs of a whole directory: a sound one, one with
// a pointer past the end of its memo file, one without memo fields, one whose
// memo file is gone; and an empty folder for new tables.
void add_folder(Inputs& in) {
  add_input(in, "folder-of-tables", [](const InputDir& d) {
    const pk::Sample sound = pk::make_sample(fx::kDbase4Memo, 512, pk::standard_records());
    pk::Sample damaged = pk::make_sample(fx::kDbase3Memo, 512, pk::standard_records());
    damaged.table.rows[1].values[pk::kNotes] = fx::ptr(999);
    fx::Table plain;
    plain.version = fx::kDbase3;
    plain.fields = {{"NAME", 'C', 8}};
    plain.rows = {{' ', {"ALPHA"}}, {' ', {"BETA"}}};
    d.mkdir("DATA");
    d.mkdir("NEW");
    d.put("DATA/CUST.DBF", sound.table.build());
    d.put("DATA/CUST.DBT", sound.memo.build());
    d.put("DATA/ORDERS.DBF", damaged.table.build());
    d.put("DATA/ORDERS.DBT", damaged.memo.build());
    d.put("DATA/CODES.DBF", plain.build());
    d.put("DATA/OLD.DBF", sound.table.build());
  });
}

void add_pack_inputs(Inputs& in) {
  add_folder(in);
  add_names_meet(in);
  add_completed(in);
  add_big(in);
  add_stops(in);
  add_refusals(in);
}

}  // namespace golden
