// A plain main() for a fuzz target: runs LLVMFuzzerTestOneInput once over
// each input named on the command line (a file, or a directory whose files
// are taken in name order), without libFuzzer, so that any compiler and any
// build replays the corpus. A target signals a failure by aborting; a file
// that cannot be read fails the replay with exit status 1.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "scratch_dir.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::error_code ec;
    if (std::filesystem::is_directory(arg, ec)) {
      for (const std::string& name : fuzz::list_dir(arg)) inputs.push_back(arg + "/" + name);
    } else {
      inputs.push_back(arg);
    }
  }
  std::vector<std::uint8_t> data;
  for (const std::string& path : inputs) {
    if (!fuzz::read_file(path, &data)) {
      std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
      return 1;
    }
    LLVMFuzzerTestOneInput(data.data(), data.size());
  }
  std::fprintf(stderr, "replay: %zu inputs ran\n", inputs.size());
  return inputs.empty() ? 1 : 0;
}
