// golden_inputs.h: the input files of the stored runs in golden/<case>/, each
// written by a builder known by the name that the case's `input` file gives.
// A builder writes its files into the scratch directory that it is handed,
// with the hand-made files of fixtures.h; several cases may share one input
// and differ in their arguments.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "fixtures.h"

namespace golden {

// The scratch directory of one case: builders put their files there.
class InputDir {
 public:
  explicit InputDir(std::string path) : path_(std::move(path)) {}
  void put(std::string_view name, const fx::Bytes& data) const;
  void mkdir(std::string_view name) const;  // a folder inside it
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

using Builder = std::function<void(const InputDir&)>;
using Inputs = std::map<std::string, Builder>;

// Every input by name. Adding one that is there already is a fault of the
// test itself and aborts.
const Inputs& inputs();

// The groups of inputs, one source each.
void add_check_inputs(Inputs& in);
void add_pack_inputs(Inputs& in);
void add_vfp_inputs(Inputs& in);
void add_dbase7_inputs(Inputs& in);
void add_memo_field_inputs(Inputs& in);

// Adds builder under name; aborts when the name is taken.
void add_input(Inputs& in, const std::string& name, Builder builder);

}  // namespace golden
