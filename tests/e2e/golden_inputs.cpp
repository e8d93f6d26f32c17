// golden_inputs.cpp: the table of input builders, gathered from the groups.
#include "golden_inputs.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace golden {

void InputDir::put(std::string_view name, const fx::Bytes& data) const {
  // The name may include a folder, as in "sub/t.dbf"; builders call mkdir("sub") before that.
  fx::write_file(path_ + "/" + std::string(name), data);
}

void InputDir::mkdir(std::string_view name) const {
  std::filesystem::create_directories(path_ + "/" + std::string(name));
}

void add_input(Inputs& in, const std::string& name, Builder builder) {
  // emplace keeps the first builder and ignores a second under the same name, so without this test
  // a duplicate would vanish silently.
  if (!in.emplace(name, std::move(builder)).second) {
    std::fprintf(stderr, "golden inputs: %s is there twice\n", name.c_str());
    std::abort();
  }
}

const Inputs& inputs() {
  // Built once, on the first call; the map sorts by name, so the order of the groups does not
  // matter.
  static const Inputs all = [] {
    Inputs in;
    add_check_inputs(in);
    add_pack_inputs(in);
    add_vfp_inputs(in);
    add_dbase7_inputs(in);
    add_memo_field_inputs(in);
    return in;
  }();
  return all;
}

}  // namespace golden
