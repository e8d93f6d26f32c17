// golden_store.cpp: reading the stored runs.
#include "golden_store.h"

#include <cstdio>
#include <filesystem>

namespace golden {

namespace {

// Gives 16 lowercase hex digits, padded with zeros on the left, so that equal hashes are equal
// text. Empty data leaves the starting value: cbf29ce484222325.
std::string fnv1a(std::string_view data) {
  std::uint64_t h = 0xcbf29ce484222325u;
  for (const char c : data) {
    // Where char is signed, a byte such as 0x80 would otherwise widen with its upper bits set and
    // change the hash.
    h ^= static_cast<unsigned char>(c);
    // The product wraps modulo 2^64, as the 64-bit hash needs.
    h *= 0x100000001b3u;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return hex;
}

// A stream as stored: its bytes, or their digest when the case holds that.
testing::AssertionResult same_stream(const std::string& dir, const std::string& stream,
                                     const std::string& got) {
  const std::string exact = dir + "/" + stream + ".exact";
  // The exact bytes win when a case holds both forms.
  if (fx::file_exists(exact)) return e2e::same_bytes(fx::text(fx::read_file(exact)), got);
  const std::string hash = dir + "/" + stream + ".hash";
  if (fx::file_exists(hash)) {
    return e2e::same_bytes(fx::text(fx::read_file(hash)), stream_digest(got));
  }
  return testing::AssertionFailure() << "no " << exact << " (GOLDEN_UPDATE=1 makes it)";
}

}  // namespace

std::string case_dir(const std::string& name) {
  return std::string(KORVATE_GOLDEN_DIR) + "/" + name;
}

std::string stream_digest(std::string_view data) {
  // The line end belongs to the digest, since it is compared with the whole text of a .hash file.
  // Empty data gives "0 cbf29ce484222325\n".
  return std::to_string(data.size()) + " " + fnv1a(data) + "\n";
}

testing::AssertionResult same_as_stored(const std::string& name, const e2e::Run& r) {
  const std::string dir = case_dir(name);
  if (!std::filesystem::is_directory(dir)) return testing::AssertionFailure() << "no case " << dir;
  const testing::AssertionResult banner = e2e::has_banner(r.out);
  if (!banner) return banner;
  // Drops the banner line. Without any line end, npos + 1 wraps to 0 and the whole output stays.
  const std::string out = r.out.substr(r.out.find('\n') + 1);
  const std::string status = fx::text(fx::read_file(dir + "/status"));
  // Only the first difference is returned, in the order exit status, standard output, standard
  // error.
  if (status != std::to_string(r.status) + "\n") {
    return testing::AssertionFailure()
           << "exit status " << r.status << ", case " << name << " stores " << status;
  }
  const testing::AssertionResult same_out = same_stream(dir, "stdout", out);
  if (!same_out)
    return testing::AssertionFailure()
           << "standard output, case " << name << ": " << same_out.message();
  const testing::AssertionResult same_err = same_stream(dir, "stderr", r.err);
  if (!same_err)
    return testing::AssertionFailure()
           << "standard error, case " << name << ": " << same_err.message();
  return testing::AssertionSuccess();
}

}  // namespace golden
