// check_support.h: what the check-mode tests share: a run that proves no file
// was created, removed or changed, and a byte-for-byte comparison of standard
// output (after the banner), standard error and exit status.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures.h"
#include "harness.h"

namespace check_test {

// The table most tests use: a character field in front of the memo field, so
// that the memo pointer does not start right behind the deletion flag.
//   header 32 + 2 x 32 + 1 = 97 bytes, record 1 + 8 + 10 = 19 bytes,
//   file 97 + 19 x records + 1 (end-of-file mark)
inline fx::Table notes_table(std::uint8_t version, const std::vector<std::string>& pointers) {
  fx::Table t;
  t.version = version;
  t.fields = {{"NAME", 'C', 8}, {"NOTES", 'M', 10}};
  for (std::size_t i = 0; i < pointers.size(); ++i) {
    t.rows.push_back({' ', {"row" + std::to_string(i + 1), pointers[i]}});
  }
  return t;
}

class CheckTest : public e2e::KorvateTest {
 protected:
  // Runs the program over the files in the scratch directory (with env on top
  // of the environment) and expects them all to be there afterwards, byte for
  // byte as before, and nothing else.
  Run check(const std::vector<std::string>& args, const e2e::Env& env = {}) const {
    const std::map<std::string, fx::Bytes> before = contents();
    const Run r = run(args, env);
    const std::map<std::string, fx::Bytes> after = contents();
    for (const auto& [name, data] : before) {
      const auto it = after.find(name);
      if (it == after.end()) {
        ADD_FAILURE() << name << " is gone";
      } else {
        EXPECT_TRUE(e2e::same_bytes(data, it->second)) << name << " was changed";
      }
    }
    for (const auto& entry : after) {
      EXPECT_TRUE(before.count(entry.first) == 1) << entry.first << " was created";
    }
    return r;
  }

  static void expect_report(const Run& r, std::string_view out, std::string_view err,
                            int status = 0) {
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, status);
    EXPECT_TRUE(e2e::same_bytes(out, e2e::after_banner(r.out))) << "standard output";
    EXPECT_TRUE(e2e::same_bytes(err, r.err)) << "standard error";
  }

 private:
  // Every file under the scratch directory, by its path inside it.
  std::map<std::string, fx::Bytes> contents() const {
    namespace fs = std::filesystem;
    std::map<std::string, fx::Bytes> all;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir.path(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const std::string name = fs::relative(it->path(), dir.path()).string();
      all[name] = it->is_directory() ? fx::Bytes() : get(name);
    }
    return all;
  }
};

}  // namespace check_test
