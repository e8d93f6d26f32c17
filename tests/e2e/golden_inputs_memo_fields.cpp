// golden_inputs_memo_fields.cpp: inputs of the stored listings of tables
// whose general, picture, binary and blob fields live in the memo file beside
// the memo fields, with 4-byte pointers beside 10-byte ones: every memo is
// found sound and listed, and every block of the memo file but the unused one
// behind each memo is counted as used.
#include <string>

#include "golden_inputs.h"
#include "memo_fields_sample.h"

namespace golden {

void add_memo_field_inputs(Inputs& in) {
  for (const mf::Shape& s : mf::shapes()) {
    add_input(in, std::string("memo-fields-") + s.label, [s](const InputDir& d) {
      const mf::Input input = mf::build(s);
      d.put("T.DBF", input.table.build());
      d.put(s.memo_kind() == fx::kFoxMemo ? "T.FPT" : "T.DBT", input.memo.build());
    });
  }
}

}  // namespace golden
