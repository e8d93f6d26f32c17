// korvate-gen: writes test data for KORVATE.
//
//   korvate-gen sample DIR
//       DIR/SAMPLE.DBF and DIR/SAMPLE.DBT: a small dBASE IV customer table
//       whose memo file holds sound memos of several sizes, a deleted block,
//       a pointer out of range, a memo running past the end of the file, a
//       hex-coded pointer, blank pointers and unused old blocks.
//   korvate-gen bloated --layout iii|iv|fox|vfp|d7 --records N --memo-mb M
//                       [--block-size B] [--order record|edited|shuffled]
//                       [--fields text|objects|pictures|pointer4] --seed S
//                       --out DIR/NAME
//       DIR/NAME.DBF and DIR/NAME.DBT (.FPT for fox and vfp, a Visual FoxPro
//       table; d7: a dBASE 7 table, with 48-byte descriptors and field
//       properties, and a dBASE IV memo file): N records with two memo fields
//       and about M MB of live memo text; --fields objects makes the second
//       field one of pictures or objects (fox: 'P', blocks of picture type;
//       iii, iv, d7: 'B'; vfp: 'G', blocks of object type) holding binary
//       data (in iii never 0x1A), --fields pictures (iii only) makes the
//       second field's memos pictures, PNG and JPEG-like data that holds 0x1A
//       from its 6th byte on and ends with 0x1A 0x1A, and ends every third
//       memo of the first field with one 0x1A and zero bytes, and --fields
//       pointer4 gives both memo fields
//       4-byte pointers (Visual FoxPro tables always have them). Many memos
//       were edited
//       several times, so about a third of the memo file is old versions, and
//       the pointers are not in block order. Written as it goes.
//       --order shuffled (the default) is that table; --order record writes
//       every memo once, in record order; --order edited writes them in record
//       order and then rewrites every tenth memo or so at the end of the file,
//       in record order again, as a program that appends edited memos does.
//   korvate-gen seeds DIR
//       A small fuzz corpus, one file per case: le32(table length), the table,
//       then the memo file.
//   korvate-gen --help
//       The usage text on standard output (status 0); any wrong usage prints
//       it on standard error with status 2.
//
// The same arguments always give the same bytes.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fixtures.h"

namespace {

using fx::Bytes;

constexpr const char* kUsage =
    "usage: korvate-gen sample DIR\n"
    "       korvate-gen bloated --layout iii|iv|fox|vfp|d7 --records N --memo-mb M\n"
    "                           [--block-size B] [--order record|edited|shuffled]\n"
    "                           [--fields text|objects|pictures|pointer4] --seed S\n"
    "                           --out DIR/NAME\n"
    "       korvate-gen seeds DIR\n"
    "       korvate-gen --help\n";

// Wrong usage: the usage text on standard error, status 2.
int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// The error code decides, not the return value, because create_directories also returns false when
// the directory is already there, and that case must pass.
bool make_dir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec)
    std::fprintf(stderr, "korvate-gen: cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
  return !ec;
}

// A short write and a failed fclose both count as failure, since stdio may hold the last bytes
// until the close and only then find the disk full.
bool save(const std::string& path, const Bytes& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  bool ok = f != nullptr && std::fwrite(data.data(), 1, data.size(), f) == data.size();
  if (f != nullptr && std::fclose(f) != 0) ok = false;
  if (!ok)
    std::fprintf(stderr, "korvate-gen: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
  return ok;
}

// ---- sample -------------------------------------------------------------

// One 512-byte block holds 504 bytes of dBASE IV memo text.
int cmd_sample(const std::string& dir) {
  if (!make_dir(dir)) return 1;
  const std::string rec1 = "Prefers contact by email. Invoices go to the head office.";
  const std::string rec2_old = "Account opened by phone. " + fx::words(280, 21);
  const std::string rec2 =
      "Account opened by phone; credit limit raised in May. " + fx::words(350, 22);
  const std::string rec3 = "Order history:\r\n" + fx::words(1200, 23);
  const std::string rec5 = fx::words(504, 25);  // fills its block exactly
  const std::string rec6 = "Moved from the old system; pointer kept in its binary form.";
  const std::string rec7 = "Correspondence:\r\n" + fx::words(3000, 27);
  const std::string rec8 = "Pays on time. Ask for Mrs. Lindqvist in accounts.";
  const std::string rec11 = "Closed account.";
  const std::string rec12 = "Notes copied from the branch:\r\n" + fx::words(1970, 32);

  fx::Memo dbt;
  dbt.kind = fx::kDbase4Memo;
  dbt.block_size = 512;
  dbt.base_name = "SAMPLE";
  dbt.blocks = {
      {1, fx::dbt4_memo(rec1)},
      {2, fx::dbt4_memo(rec2_old)},  // replaced by block 7: unused
      {3, fx::dbt4_memo(rec3)},      // blocks 3-5
      {6, fx::dbt4_free(21, 1)},     // freed when its memo was deleted
      {7, fx::dbt4_memo(rec2)},
      {8, fx::dbt4_memo(fx::words(800, 28))},  // blocks 8-9, no longer referenced
      {10, fx::dbt4_memo(rec5)},
      {11, fx::dbt4_memo(rec6)},
      {12, fx::dbt4_memo(rec7)},  // blocks 12-17
      {18, fx::dbt4_memo(rec8)},
      {19, fx::dbt4_memo(rec11)},
      {20, fx::dbt4_memo(rec12)},  // needs 4 blocks, the file ends after 1
  };
  // Blocks 0 to 20 exist, so the file stops after the first 512 bytes of the last memo. That memo
  // is 2001 bytes of text plus an 8-byte header, which would need blocks 20-23.
  dbt.size = 21 * 512;

  fx::Table t;
  t.version = fx::kDbase4Memo;
  // The date is fixed rather than taken from the clock, so that repeated runs give identical
  // files.
  t.date = {124, 3, 15};
  t.fields = {{"NAME", 'C', 20},
              {"CITY", 'C', 15},
              {"JOINED", 'D', 8},
              {"NOTES", 'M', 10},
              {"HISTORY", 'M', 10}};
  using fx::blank;
  using fx::ptr;
  // Pointers must agree with the block numbers in dbt.blocks above. Blocks 2 and 8 are left
  // without a pointer, block 6 is a freed block that a record still points to, and block 19
  // belongs to a record marked deleted. Moving a memo means changing both lists.
  t.rows = {
      {' ', {"Anders Berg", "Uppsala", "19910412", ptr(1), blank()}},
      {' ', {"Maria Costa", "Porto", "19920130", ptr(7), blank()}},
      {' ', {"Jan de Vries", "Utrecht", "19930705", blank(), ptr(3)}},
      {' ', {"Karin Holm", "Aarhus", "19931118", ptr(6), blank()}},
      {' ', {"Luis Ortega", "Sevilla", "19940221", ptr(10), blank()}},
      {' ', {"Petra Novak", "Brno", "19940909", fx::hexptr(11), blank()}},
      {' ', {"Tom Baker", "Leeds", "19950314", blank(), ptr(12)}},
      {' ', {"Eva Lindqvist", "Malmo", "19950627", fx::lptr(18), blank()}},
      {' ', {"Otto Kruger", "Bremen", "19960103", ptr(9999), blank()}},
      {' ', {"Sofia Rossi", "Verona", "19960815", blank(), blank()}},
      {'*', {"Henk Jansen", "Leiden", "19970422", ptr(19), blank()}},
      {' ', {"Ines Moreau", "Lyon", "19971201", blank(), ptr(20)}},
  };
  const std::string base = dir + "/SAMPLE";
  // The memo file is written only if the table was saved.
  return save(base + ".DBF", t.build()) && save(base + ".DBT", dbt.build()) ? 0 : 1;
}

// ---- bloated ------------------------------------------------------------

// The field properties behind a dBASE 7 table's descriptors: counts and
// offsets, then one standard property (a required field) and its value.
Bytes dbase7_properties() {
  return fx::join({fx::le16(1), fx::le16(0), fx::le16(0), fx::le16(0x10), fx::le16(0), fx::le16(1),
                   fx::bytes(std::string_view("\x01\x00\x00\x00\x02\x00\x01\x00", 8))});
}

enum class MemoOrder { kShuffled, kRecord, kEdited };
enum class MemoFields { kText, kObjects, kPictures, kPointer4 };

struct BloatOptions {
  MemoOrder order = MemoOrder::kShuffled;
  MemoFields fields = MemoFields::kText;
  std::uint8_t kind = 0;     // of the memo file
  std::uint8_t version = 0;  // of the table
  std::uint32_t records = 0;
  double memo_mb = 0;
  std::uint32_t block_size = 0;
  std::uint64_t seed = 0;
  // Kept apart from the seed because 0 is a valid seed and can't stand for a missing one.
  bool seed_set = false;
  std::string out;
};

// Accepts a value only if the whole string is the number: "12x" stops before the end and fails, an
// empty string fails, and so does a number too large for T. For unsigned types a minus sign fails
// as well.
template <class T>
bool parse_number(std::string_view s, T& value) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size();
}

bool parse_bloat(int argc, char** argv, BloatOptions& o) {
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string_view key = argv[i], value = argv[i + 1];
    bool ok = true;
    if (key == "--layout") {
      o.kind = value == "iii"                     ? fx::kDbase3Memo
               : value == "iv" || value == "d7"   ? fx::kDbase4Memo
               : value == "fox" || value == "vfp" ? fx::kFoxMemo
                                                  : 0;
      o.version = value == "vfp" ? fx::kVfp : value == "d7" ? fx::kDbase7Memo : o.kind;
      ok = o.kind != 0;
    } else if (key == "--records") {
      ok = parse_number(value, o.records) && o.records > 0;
    } else if (key == "--memo-mb") {
      ok = parse_number(value, o.memo_mb) && o.memo_mb > 0;
    } else if (key == "--block-size") {
      ok = parse_number(value, o.block_size) && o.block_size >= 32 && o.block_size <= 65535;
    } else if (key == "--order") {
      ok = value == "record" || value == "edited" || value == "shuffled";
      o.order = value == "record"   ? MemoOrder::kRecord
                : value == "edited" ? MemoOrder::kEdited
                                    : MemoOrder::kShuffled;
    } else if (key == "--fields") {
      ok = value == "text" || value == "objects" || value == "pictures" || value == "pointer4";
      o.fields = value == "objects"    ? MemoFields::kObjects
                 : value == "pictures" ? MemoFields::kPictures
                 : value == "pointer4" ? MemoFields::kPointer4
                                       : MemoFields::kText;
    } else if (key == "--seed") {
      ok = o.seed_set = parse_number(value, o.seed);
    } else if (key == "--out") {
      o.out = value;
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "korvate-gen: bad option %s %s\n", argv[i], argv[i + 1]);
      return false;
    }
  }
  if (argc % 2 != 0 || o.kind == 0 || o.records == 0 || o.memo_mb <= 0 || !o.seed_set ||
      o.out.empty()) {
    return false;
  }
  if (o.block_size == 0) o.block_size = o.kind == fx::kFoxMemo ? 64 : 512;
  // Pictures are binary memos of dBASE III memo files, in blocks of 512.
  if (o.fields == MemoFields::kPictures && (o.version != fx::kDbase3Memo || o.block_size != 512)) {
    return false;
  }
  return true;
}

// Derives one number from two keys with a fresh generator. The result depends only on a and b, not
// on how many numbers were drawn before, so separate passes over the same memo agree.
std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
  fx::Prose p(a * 0x9E3779B97F4A7C15ULL + b);
  return p.next();
}

// Buffered sequential writer.
class Out {
 public:
  // A failed open isn't reported here. Later writes are then dropped, and finish() returns false.
  explicit Out(const std::string& path) : path_(path), f_(std::fopen(path.c_str(), "wb")) {
    buf_.reserve(1 << 20);
  }
  // Closes the file on early exits without writing what is still in the buffer. Only finish()
  // completes a file.
  ~Out() {
    if (f_ != nullptr) std::fclose(f_);
  }
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  bool ok() const { return f_ != nullptr && ok_; }
  void put(const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    buf_.insert(buf_.end(), p, p + n);
    if (buf_.size() >= (1 << 20)) flush();
  }
  void put(const Bytes& b) { put(b.data(), b.size()); }
  // Doesn't flush by itself; the buffer may grow past 1 MiB until the next put() or finish().
  void zeros(std::size_t n) { buf_.insert(buf_.end(), n, 0); }
  // Overwrites bytes at the start of the file, then closes it.
  bool finish(const Bytes& head) {
    // The buffer must reach the file before the seek, or its bytes would land behind the head at
    // the start instead of at the end of the file.
    flush();
    if (ok() && !head.empty()) {
      ok_ = std::fseek(f_, 0, SEEK_SET) == 0 &&
            std::fwrite(head.data(), 1, head.size(), f_) == head.size();
    }
    const bool closed = f_ != nullptr && std::fclose(f_) == 0;
    // Keeps the destructor from closing the same stream twice.
    f_ = nullptr;
    if (!ok_ || !closed) {
      std::fprintf(stderr, "korvate-gen: cannot write %s: %s\n", path_.c_str(),
                   std::strerror(errno));
    }
    return ok_ && closed;
  }

 private:
  // Clears the buffer even after a failed write, so that memory stays bounded while the caller
  // carries on. The failure stays in ok_ until finish() reports it.
  void flush() {
    if (f_ != nullptr && !buf_.empty() &&
        std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size()) {
      ok_ = false;
    }
    buf_.clear();
  }

  std::string path_;
  std::FILE* f_;
  Bytes buf_;
  bool ok_ = true;
};

// The minimum must stay above 0, because a length of 0 marks a blank pointer. The maximum is also
// the size of the text buffer in cmd_bloated and must fit the 16-bit live_length.
constexpr std::uint32_t kMinMemo = 50, kMaxMemo = 20480;

// Memo lengths and edit history, decided before anything is written.
struct BloatPlan {
  std::vector<std::uint16_t> live_length;  // per memo field of every record; 0 = blank
  std::vector<std::uint8_t> versions;      // writes of the memo, the live one included
  // An event holds no version number. The nth time an id turns up is its version n, and the last
  // time is the live one, so the list can be put in any order without breaking the history.
  std::vector<std::uint32_t> events;       // memo ids in the order their versions were written
};

std::uint32_t clamp_length(double n) {
  if (n < kMinMemo) return kMinMemo;
  if (n > kMaxMemo) return kMaxMemo;
  return static_cast<std::uint32_t>(n);
}

// Old version v of memo id: a little shorter or longer than the live text.
std::uint32_t old_length(const BloatPlan& plan, std::uint64_t seed, std::uint32_t id,
                         std::uint32_t v) {
  // The version goes into the low 8 bits beside the id, which keeps the keys of different versions
  // apart. The factor runs from 0.5 to 1.099: a live text of 1000 bytes gives an old one of 500 to
  // 1099. Both passes in cmd_bloated call this and must get the same length.
  const std::uint64_t r = mix(seed ^ 0x51, std::uint64_t{id} << 8 | v);
  return clamp_length(plan.live_length[id] * (0.5 + static_cast<double>(r % 600) / 1000.0));
}

// Draws lengths and edit counts first and settles the order afterwards, so the same seed gives the
// same live lengths for all three orders.
BloatPlan plan_bloat(const BloatOptions& o) {
  BloatPlan plan;
  const std::size_t memos = std::size_t{o.records} * 2;
  fx::Prose rng(o.seed);
  // Mean length of a memo that isn't blank; 0.96 is the share left after the 4 in 100 blanks
  // below. With 1000 records and 4 MB, 4194304 / (2000 * 0.96) is about 2185 bytes.
  const double target = o.memo_mb * 1048576.0 / (static_cast<double>(memos) * 0.96);
  if (target < kMinMemo || target > kMaxMemo) {
    std::fprintf(stderr, "korvate-gen: %.0f bytes a memo is outside %u-%u; lengths are clamped\n",
                 target, kMinMemo, kMaxMemo);
  }
  // Exponential lengths above the minimum, so that most memos are short and
  // a few are long, with the requested mean.
  const double spread = std::max(target - kMinMemo, 1.0);
  plan.live_length.resize(memos);
  plan.versions.resize(memos);
  for (std::size_t i = 0; i < memos; ++i) {
    const std::uint64_t r = rng.next();
    // Length and version count stay 0 and no event is added, so a blank memo takes no space in the
    // file.
    if (r % 100 < 4) continue;  // blank pointer
    // The top 53 bits plus 1, scaled to lie above 0 and at most 1, so the logarithm below is
    // finite and never positive.
    const double u = static_cast<double>((r >> 11) + 1) / 9007199254740993.0;
    // With a mean of 2185 the spread is about 2135, and u = 0.5 gives 50 + 2135 * 0.693, about
    // 1529 bytes. u = 1 gives the minimum of 50; very small values of u are cut off at kMaxMemo.
    plan.live_length[i] = static_cast<std::uint16_t>(clamp_length(kMinMemo - spread * std::log(u)));
    const std::uint64_t edits = (r >> 3) % 10;  // 0-6: never edited; 7, 8, 9: 1, 2, 3 old versions
    // Three memos in ten get 1, 2 or 3 old versions, 0.6 for each memo on average. At about 0.8 of
    // the live length, old text comes to roughly a third of the total.
    plan.versions[i] = static_cast<std::uint8_t>(1 + (edits >= 7 ? edits - 6 : 0));
    for (std::uint8_t v = 0; v < plan.versions[i]; ++v)
      plan.events.push_back(static_cast<std::uint32_t>(i));
  }
  if (o.order == MemoOrder::kShuffled) {
    // Fisher-Yates shuffle: each step swaps the last open place with one picked from those up to
    // and including it.
    for (std::size_t i = plan.events.size(); i > 1; --i) {
      std::swap(plan.events[i - 1], plan.events[rng.next() % i]);
    }
    return plan;
  }
  // In record order, and for an edited table a second version of about every
  // tenth memo behind all of them.
  plan.events.clear();
  // The versions and events planned above are replaced from here on; only the lengths are kept.
  std::vector<std::uint32_t> edited;
  for (std::size_t i = 0; i < memos; ++i) {
    if (plan.live_length[i] == 0) continue;
    // Picked by memo id rather than from rng. The first writing of an edited memo is the old
    // version, with a length from old_length; the one at the end is live.
    const bool edit = o.order == MemoOrder::kEdited && mix(o.seed ^ 0xED17, i) % 10 == 0;
    plan.versions[i] = edit ? 2 : 1;
    plan.events.push_back(static_cast<std::uint32_t>(i));
    if (edit) edited.push_back(static_cast<std::uint32_t>(i));
  }
  plan.events.insert(plan.events.end(), edited.begin(), edited.end());
  return plan;
}

// Blocks taken by one memo, rounded up. The overhead is the two end bytes of dBASE III or the
// 8-byte block header of the others: with 512-byte blocks, 504 bytes of dBASE IV text fit one
// block and 505 need two. It must match what cmd_bloated writes around the text.
std::uint32_t bloat_blocks(std::uint8_t kind, std::uint32_t length, std::uint32_t bs) {
  const std::uint32_t overhead = kind == fx::kDbase3Memo ? 2 : 8;
  return (length + overhead + bs - 1) / bs;
}

// Binary data in place of the text of a picture or object: every byte value
// (a dBASE III memo file gets none of its end byte 0x1A).
void make_binary(char* data, std::uint32_t n, std::uint8_t kind) {
  for (std::uint32_t i = 0; i < n; ++i) {
    auto b = static_cast<std::uint8_t>(static_cast<std::uint8_t>(data[i]) * 131u + i);
    if (kind == fx::kDbase3Memo && b == 0x1A) b = 0x1B;
    data[i] = static_cast<char>(b);
  }
}

// A picture in place of the text: a PNG signature or a JPEG-like header, both
// with 0x1A as their 7th byte, then every byte value but never 0x1A twice in a
// row, so that the memo ends at the 0x1A 0x1A behind it.
void make_picture(char* data, std::uint32_t n, std::uint32_t id) {
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  static constexpr std::uint8_t kJpeg[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x1A, 'J'};
  const std::uint8_t* head = id % 4 == 1 ? kPng : kJpeg;
  for (std::uint32_t i = 0; i < n; ++i) {
    auto b = static_cast<std::uint8_t>(static_cast<std::uint8_t>(data[i]) * 131u + i);
    if (i < sizeof kPng) b = head[i];
    const bool pair = i > 0 && static_cast<std::uint8_t>(data[i - 1]) == 0x1A;
    if (b == 0x1A && (pair || i + 1 == n)) b = 0x1B;
    data[i] = static_cast<char>(b);
  }
}

// Each of these three tables needs exactly 16 entries, because cmd_bloated picks from them with 4
// bits of a random number.
const char* const kFirst[] = {"Anna",  "Bernd", "Carla", "David", "Elena", "Frank",
                              "Greta", "Hugo",  "Irene", "Jonas", "Katja", "Lars",
                              "Mona",  "Nils",  "Olga",  "Paul"};
const char* const kLast[] = {"Andersen", "Becker",  "Castillo", "Dubois", "Eriksen", "Fischer",
                             "Garcia",   "Hansen",  "Ivanova",  "Jensen", "Keller",  "Larsen",
                             "Moreau",   "Nielsen", "Olsen",    "Peters"};
const char* const kCity[] = {"Aarhus", "Bergen",  "Cologne",   "Dublin",   "Essen",  "Florence",
                             "Geneva", "Hamburg", "Innsbruck", "Krakow",   "Lisbon", "Munich",
                             "Nantes", "Oslo",    "Prague",    "Rotterdam"};

int cmd_bloated(int argc, char** argv) {
  BloatOptions o;
  if (!parse_bloat(argc, argv, o)) return usage();
  const std::filesystem::path out_path(o.out);
  if (out_path.has_parent_path() && !make_dir(out_path.parent_path().string())) return 1;
  std::string base_name = out_path.filename().string();
  for (char& c : base_name) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;

  const BloatPlan plan = plan_bloat(o);
  const std::uint32_t bs = o.block_size;
  const std::uint32_t first = fx::memo_header_area(o.kind, bs) / bs;

  // Sizes first: the program reads no memo file of 2 GiB or more.
  std::vector<std::uint8_t> seen(plan.live_length.size(), 0);
  std::uint64_t blocks = first, live_bytes = 0, old_bytes = 0;
  for (std::uint32_t id : plan.events) {
    const bool live = ++seen[id] == plan.versions[id];
    const std::uint32_t n = live ? plan.live_length[id] : old_length(plan, o.seed, id, seen[id]);
    (live ? live_bytes : old_bytes) += n;
    blocks += bloat_blocks(o.kind, n, bs);
  }
  if (blocks * bs >= (std::uint64_t{1} << 31)) {
    std::fprintf(stderr, "korvate-gen: the memo file would be %llu bytes, 2 GiB or more\n",
                 static_cast<unsigned long long>(blocks * bs));
    return 1;
  }

  // The memo file, version by version in the order of the edits.
  const std::string memo_name = o.out + (o.kind == fx::kFoxMemo ? ".FPT" : ".DBT");
  Out memo(memo_name);
  memo.zeros(std::size_t{first} * bs);
  std::vector<std::uint32_t> live_block(plan.live_length.size(), 0);
  std::fill(seen.begin(), seen.end(), 0);
  std::string text(kMaxMemo, ' ');
  std::uint32_t next = first;
  const bool vfp = o.version == fx::kVfp;
  // The second field of each record holds pictures (FoxPro) or objects.
  const bool objects = o.fields == MemoFields::kObjects;
  const bool pictures = o.fields == MemoFields::kPictures;
  const std::uint32_t object_type = vfp ? 2 : 0;
  for (std::uint32_t id : plan.events) {
    const bool live = ++seen[id] == plan.versions[id];
    const std::uint32_t n = live ? plan.live_length[id] : old_length(plan, o.seed, id, seen[id]);
    fx::Prose(mix(o.seed, std::uint64_t{id} << 8 | seen[id])).fill(text.data(), n);
    const bool object = objects && id % 2 == 1;
    if (object) make_binary(text.data(), n, o.kind);
    const bool picture = pictures && id % 2 == 1 && n >= 8;
    if (picture) make_picture(text.data(), n, id);
    if (o.kind == fx::kDbase3Memo) {
      memo.put(text.data(), n);
      // Some programs end text with one 0x1A and zero bytes.
      const bool single_end = pictures && !picture && id % 3 == 0;
      memo.put(single_end ? Bytes{0x1A, 0x00} : Bytes{0x1A, 0x1A});
    } else if (o.kind == fx::kFoxMemo) {
      memo.put(fx::join({fx::be32(object ? object_type : 1), fx::be32(n)}));
      memo.put(text.data(), n);
    } else {
      memo.put(fx::join({{0xFF, 0xFF, 0x08, 0x00}, fx::le32(n + 8)}));
      memo.put(text.data(), n);
    }
    const std::uint32_t used = bloat_blocks(o.kind, n, bs);
    memo.zeros(std::size_t{used} * bs - (n + (o.kind == fx::kDbase3Memo ? 2 : 8)));
    if (live) live_block[id] = next;
    next += used;
  }
  if (!memo.finish(fx::memo_header(o.kind, bs, next, base_name))) return 1;

  // The table, record by record.
  fx::Table t;
  t.version = o.version;
  t.date = {124, 11, 2};
  const std::uint16_t width = vfp || o.fields == MemoFields::kPointer4 ? 4 : 10;
  const char second = !objects ? 'M' : vfp ? 'G' : o.kind == fx::kFoxMemo ? 'P' : 'B';
  t.fields = {{"ID", 'N', 7},
              {"NAME", 'C', 24},
              {"CITY", 'C', 16},
              {"NOTES", 'M', width},
              {"HISTORY", second, width}};
  if (vfp) t.backlink = "..\\DATA\\SHOP.DBC";
  if (o.version == fx::kDbase7Memo) {
    t.fields[1].name = "CUSTOMER_NAME";
    t.properties = dbase7_properties();
  }
  t.record_count = o.records;
  t.eof_mark = false;
  const std::string table_name = o.out + ".DBF";
  Out table(table_name);
  table.put(t.build());
  fx::Prose rng(mix(o.seed, 0x7AB1E));
  for (std::uint32_t k = 0; k < o.records; ++k) {
    const std::uint64_t r = rng.next();
    std::string rec(1, r % 100 < 3 ? '*' : ' ');
    const std::string number = std::to_string(k + 1);
    rec += std::string(7 - std::min<std::size_t>(number.size(), 7), ' ') + number.substr(0, 7);
    std::string name = std::string(kFirst[r >> 8 & 15]) + " " + kLast[r >> 12 & 15];
    name.resize(24, ' ');
    std::string city = kCity[r >> 16 & 15];
    city.resize(16, ' ');
    rec += name + city;
    for (std::size_t f = 0; f < 2; ++f) {
      const std::size_t id = std::size_t{k} * 2 + f;
      const std::uint32_t block = plan.live_length[id] == 0 ? 0 : live_block[id];
      rec += width == 4 ? fx::vptr(block) : block == 0 ? fx::blank() : fx::ptr(block);
    }
    table.put(rec.data(), rec.size());
  }
  table.put(Bytes{0x1A});
  if (!table.finish({})) return 1;

  std::printf("%s: %u records\n%s: %llu bytes, %u blocks of %u, %llu bytes live, %llu bytes old\n",
              table_name.c_str(), o.records, memo_name.c_str(),
              static_cast<unsigned long long>(std::uint64_t{next} * bs), next, bs,
              static_cast<unsigned long long>(live_bytes),
              static_cast<unsigned long long>(old_bytes));
  return 0;
}

// ---- seeds --------------------------------------------------------------

Bytes seed(const fx::Table& t, const Bytes& memo) {
  const Bytes table = t.build();
  return fx::join({fx::le32(static_cast<std::uint32_t>(table.size())), table, memo});
}

// The values of a row must follow the order NAME, NOTES, MORE. Cases that need other widths or
// counts change the returned table.
fx::Table small_table(std::uint8_t version, std::vector<fx::Row> rows) {
  fx::Table t;
  t.version = version;
  t.fields = {{"NAME", 'C', 8}, {"NOTES", 'M', 10}, {"MORE", 'M', 10}};
  t.rows = std::move(rows);
  return t;
}

int cmd_seeds(const std::string& dir) {
  if (!make_dir(dir)) return 1;
  using fx::blank;
  using fx::ptr;
  std::vector<std::pair<std::string, Bytes>> seeds;

  // dBASE III: 512-byte blocks, memos ended by 0x1A.
  fx::Memo m3;
  m3.blocks = {{1, fx::dbt3_memo("first memo")},
               {2, fx::dbt3_memo(fx::words(600, 3))},
               {4, fx::dbt3_memo("")}};
  const fx::Table t3 = small_table(fx::kDbase3Memo, {{' ', {"ann", ptr(1), ptr(2)}},
                                                     {'*', {"bob", fx::lptr(4), blank()}},
                                                     {' ', {"cy", blank(), fx::hexptr(1)}}});
  seeds.emplace_back("iii-sound", seed(t3, m3.build()));
  fx::Memo m3cut = m3;
  m3cut.blocks[4] = fx::bytes(fx::words(300, 4));  // no end byte before the end of the file
  m3cut.size = 4 * 512 + 300;
  seeds.emplace_back("iii-no-end", seed(t3, m3cut.build()));
  seeds.emplace_back("iii-bad-pointers",
                     seed(small_table(fx::kDbase3Memo, {{0x1A, {"x", "1234X     ", "-5"}},
                                                        {' ', {"y", "     ABCDE", "ABC"}},
                                                        {' ', {"z", ptr(5), "99999999999"}}}),
                          m3.build()));

  // dBASE III memos of binary data: a picture ended by 0x1A 0x1A, text ended
  // by one 0x1A and zero bytes, 511 bytes of text whose 0x1A ends the block
  // with the next memo right behind it, a 0x1A 0x1A pair with data behind it
  // in its block, and a picture that runs to the end of the file.
  const auto picture = [](std::size_t n) {
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (std::size_t i = 0; b.size() < n; ++i) b.push_back(static_cast<std::uint8_t>(i * 7));
    return b;
  };
  fx::Memo m3p;
  m3p.blocks = {
      {1, fx::join({picture(300), {0x1A, 0x1A}})},
      {2, fx::join({fx::bytes("hello"), {0x1A}})},
      {3, fx::join({fx::bytes(fx::words(511, 5)), {0x1A}})},
      {4, fx::dbt3_memo("next")},
      {5, fx::join({picture(60), {0x1A, 0x1A}, fx::bytes("junk"), picture(20), {0x1A, 0x1A}})},
      {6, picture(200)}};
  m3p.size = 6 * 512 + 200;
  seeds.emplace_back("iii-pictures",
                     seed(small_table(fx::kDbase3Memo, {{' ', {"a", ptr(1), ptr(2)}},
                                                        {' ', {"b", ptr(3), ptr(4)}},
                                                        {' ', {"c", ptr(5), ptr(6)}}}),
                          m3p.build()));

  // dBASE IV: block headers, free blocks, hex-coded pointers.
  fx::Memo m4;
  m4.kind = fx::kDbase4Memo;
  m4.block_size = 512;
  m4.base_name = "SEED";
  m4.blocks = {{1, fx::dbt4_memo("in use")},
               {2, fx::dbt4_free(5, 2)},
               {3, fx::dbt4_memo(fx::words(700, 5))},
               {5, fx::bytes("plain text\x1a")}};
  const fx::Table t4 = small_table(fx::kDbase4Memo, {{' ', {"a", ptr(1), ptr(2)}},
                                                     {' ', {"b", fx::hexptr(3, "xxxxx"), ptr(5)}},
                                                     {' ', {"c", ptr(6), blank()}}});
  seeds.emplace_back("iv-sound", seed(t4, m4.build()));
  fx::Memo m4zero = m4;
  m4zero.stored_block_size = 0;
  seeds.emplace_back("iv-block-size-0", seed(t4, m4zero.build()));
  fx::Memo m4cut = m4;
  m4cut.size = 3 * 512 + 100;
  seeds.emplace_back("iv-truncated", seed(t4, m4cut.build()));
  fx::Memo m4short = m4;
  m4short.size = 20;
  seeds.emplace_back("iv-short-header", seed(t4, m4short.build()));
  fx::Memo m4huge = m4;
  m4huge.blocks[1] = fx::join({{0xFF, 0xFF, 0x08, 0x00}, fx::le32(0xFFFFFFF0)});
  m4huge.blocks[2] = fx::bytes("\xFF\xFF\x08\x00\x08\x00\x00\x00");
  seeds.emplace_back("iv-huge-length", seed(t4, m4huge.build()));
  fx::Memo m4small = m4;
  m4small.block_size = 32;
  m4small.blocks = {{1, fx::dbt4_memo("tiny blocks, this memo spans a few of them")}};
  seeds.emplace_back("iv-block-size-32",
                     seed(small_table(0xCB, {{' ', {"s", ptr(1), ptr(3)}}}), m4small.build()));
  seeds.emplace_back("odd-version-03",
                     seed(small_table(fx::kDbase3, {{' ', {"o", ptr(1), ptr(3)}}}), m4.build()));

  // FoxPro: big-endian block headers, 64-byte blocks after a 512-byte header.
  fx::Memo mf;
  mf.kind = fx::kFoxMemo;
  mf.block_size = 64;
  mf.base_name = "SEED";
  mf.blocks = {{8, fx::fpt_block("fox memo")},
               {9, fx::fpt_block(fx::words(200, 6))},
               {13, fx::fpt_block("\x89PNG", 0)},
               {14, fx::fpt_block("", 1)}};
  const fx::Table tf = small_table(fx::kFoxMemo, {{' ', {"f", ptr(8), ptr(9)}},
                                                  {' ', {"g", ptr(13), ptr(14)}},
                                                  {' ', {"h", ptr(3), ptr(15)}}});
  seeds.emplace_back("fox-sound", seed(tf, mf.build()));
  fx::Memo mfbad = mf;
  mfbad.stored_block_size = 0;
  mfbad.blocks[9] = fx::join({fx::be32(1), fx::be32(0x7FFFFFFF)});
  seeds.emplace_back("fox-damaged", seed(tf, mfbad.build()));

  // dBASE 7: 48-byte descriptors from byte 68 behind the language driver
  // name, field properties behind the terminator, memo, binary and OLE
  // fields into a dBASE IV memo file; a zero-filled pointer.
  fx::Table t7;
  t7.version = fx::kDbase7Memo;
  t7.production_mdx = 0x01;
  t7.code_page = 0x57;
  t7.fields = {{"CUSTOMER_NAME", 'C', 8},
               {"NOTES", 'M', 10},
               {"PHOTO", 'B', 10},
               {"OLE", 'G', 10},
               {"ID", '+', 4, 0, 1, 0, 4}};
  t7.properties = dbase7_properties();
  t7.rows = {{' ', {"d7", ptr(1), ptr(3), blank(), fx::text({0x80, 0, 0, 1})}},
             {'*', {"e7", "0000000002", blank(), ptr(5), fx::text({0x80, 0, 0, 2})}},
             {' ', {"f7", ptr(6), fx::hexptr(3), ptr(1), fx::text({0x80, 0, 0, 3})}}};
  fx::Memo m7 = m4;
  m7.blocks[5] = fx::dbt4_memo(std::string_view("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  seeds.emplace_back("d7-sound", seed(t7, m7.build()));
  fx::Table t7v4 = t7;
  t7v4.version = fx::kDbase7;
  t7v4.properties.clear();
  t7v4.patch[t7v4.terminator_at()] = 0x00;  // the list ends at a NUL byte
  seeds.emplace_back("d7-version-04-no-terminator", seed(t7v4, m7.build()));
  fx::Table t7small = t7;
  t7small.header_size = 100;  // room for no whole descriptor
  seeds.emplace_back("d7-header-size-100", seed(t7small, m7.build()));
  fx::Table t7cut = t7;
  t7cut.truncate_to = 68 + 48 * 2 + 20;
  seeds.emplace_back("d7-cut-in-descriptors", seed(t7cut, m7.build()));

  // Visual FoxPro: 4-byte binary pointers into a FoxPro memo file, a general
  // field, a binary memo field, an autoincrement field and the backlink.
  fx::Table tv;
  tv.version = fx::kVfp;
  tv.production_mdx = 0x06;
  tv.code_page = 0x03;
  tv.backlink = "..\\SEED.DBC";
  tv.fields = {{"NAME", 'C', 8}, {"NOTES", 'M', 4}, {"PIC", 'G', 4}, {"RAW", 'M', 4, 0, 0, 0x04}};
  using fx::vptr;
  tv.rows = {{' ', {"v", vptr(8), vptr(13), vptr(9)}},
             {'*', {"w", vptr(14), vptr(0), vptr(0)}},
             {' ', {"x", vptr(0xFFFFFFFF), vptr(0), vptr(16)}}};
  seeds.emplace_back("vfp-sound", seed(tv, mf.build()));
  fx::Table tv_autoinc = tv;
  tv_autoinc.version = fx::kVfpAutoinc;
  tv_autoinc.fields[2] = {"TAG", 'C', 4};  // no general field: this one packs
  tv_autoinc.fields.push_back({"SEQ", 'I', 4, 0, 0, 0x0C, 3, 1});
  fx::Memo mv1;
  mv1.kind = fx::kFoxMemo;
  mv1.block_size = 1;
  mv1.base_name = "SEED";
  mv1.blocks = {{512, fx::fpt_block("one-byte blocks")}, {540, fx::fpt_block("\x01\x02", 1)}};
  tv_autoinc.rows = {{' ', {"a", vptr(512), vptr(0), vptr(540), vptr(3)}},
                     {' ', {"b", vptr(0x80000000), vptr(0), vptr(530), vptr(4)}}};
  seeds.emplace_back("vfp-autoinc-block-size-1", seed(tv_autoinc, mv1.build()));
  fx::Table tv_varchar = tv;
  tv_varchar.version = fx::kVfpVarchar;
  tv_varchar.fields = {{"NAME", 'V', 10}, {"NOTES", 'M', 4}, {"_NullFlags", '0', 1}};
  fx::Memo mv512;
  mv512.kind = fx::kFoxMemo;
  mv512.base_name = "SEED";
  mv512.blocks = {{1, fx::fpt_block("first")}, {2, fx::fpt_block(fx::words(600, 7))}};
  tv_varchar.rows = {{' ', {"p", vptr(1), "\x01"}}, {' ', {"q", vptr(2), "\0"}}};
  seeds.emplace_back("vfp-varchar-block-size-512", seed(tv_varchar, mv512.build()));
  fx::Table tv_wide = tv;
  tv_wide.fields[1].length = 10;
  seeds.emplace_back("vfp-memo-field-width-10", seed(tv_wide, mf.build()));

  // Fields that live in the memo file beside memo fields, and 4-byte pointers
  // beside 10-byte ones. FoxPro general and picture fields name blocks of
  // picture (0), text (1), object (2) and another (3) type.
  fx::Memo mg = mf;
  mg.blocks[10] = fx::fpt_block(std::string("OLE\0object\x1a\x1a\0\0", 14), 2);
  mg.blocks[11] = fx::fpt_block("odd type", 3);
  fx::Table tg;
  tg.version = fx::kFoxMemo;
  tg.fields = {{"NAME", 'C', 4}, {"NOTES", 'M', 10}, {"OBJ", 'G', 10}, {"PIC", 'P', 10}};
  tg.rows = {{' ', {"f", ptr(8), ptr(10), ptr(13)}},
             {' ', {"g", ptr(13), ptr(9), ptr(11)}},
             {'*', {"h", blank(), ptr(11), ptr(10)}}};
  seeds.emplace_back("fox-general-and-picture", seed(tg, mg.build()));
  fx::Table tf4 = tg;
  tf4.fields = {{"NAME", 'C', 4}, {"NOTES", 'M', 4}, {"PIC", 'P', 4}, {"MORE", 'M', 10}};
  tf4.rows = {{' ', {"f", vptr(8), vptr(13), ptr(9)}},
              {' ', {"g", vptr(0), vptr(10), blank()}},
              {' ', {"h", vptr(0xFFFFFFFF), vptr(14), ptr(8)}}};
  seeds.emplace_back("fox-4-byte-pointers", seed(tf4, mg.build()));
  fx::Memo m3b = m3;
  m3b.blocks[5] = fx::dbt3_memo(std::string("\x89PNG\r\n\0\0\x7f\xff binary", 17));
  fx::Table t3b;
  t3b.version = fx::kDbase3Memo;
  t3b.fields = {{"NAME", 'C', 4}, {"NOTES", 'M', 4}, {"OLD", 'M', 10},
                {"BIN", 'B', 10}, {"OLE", 'G', 4},   {"AMT", 'B', 8}};
  t3b.rows = {{' ', {"a", vptr(1), ptr(2), ptr(5), vptr(4), "12345678"}},
              {' ', {"b", vptr(2), blank(), blank(), vptr(0), "        "}}};
  seeds.emplace_back("iii-4-byte-pointers-and-binary", seed(t3b, m3b.build()));
  fx::Memo m4b = m4;
  m4b.blocks[6] = fx::dbt4_memo(std::string("\0\1OLE\x1a\x1f object", 14));
  fx::Table t4b = t3b;
  t4b.version = fx::kDbase4Memo;
  t4b.fields = {
      {"NAME", 'C', 4}, {"NOTES", 'M', 10}, {"BIN", 'B', 10}, {"OLE", 'G', 10}, {"SHORT", 'M', 4}};
  t4b.rows = {{' ', {"a", ptr(1), ptr(6), ptr(3), vptr(6)}},
              {' ', {"b", ptr(3), ptr(2), blank(), vptr(5)}}};
  seeds.emplace_back("iv-binary-and-ole", seed(t4b, m4b.build()));
  fx::Table tvw = tv;
  tvw.fields = {{"NAME", 'C', 8},
                {"NOTES", 'M', 4},
                {"OBJ", 'G', 4, 0, 0, 0x04},
                {"BLOB", 'W', 4, 0, 0, 0x04},
                {"AMT", 'B', 8}};
  tvw.rows = {{' ', {"v", vptr(8), vptr(10), vptr(13), std::string(8, '\0')}},
              {' ', {"w", vptr(9), vptr(11), vptr(14), "\x01\x02\x03\x04\x05\x06\x07\x08"}}};
  seeds.emplace_back("vfp-general-and-blob", seed(tvw, mg.build()));

  // Damaged tables.
  fx::Table counts = t3;
  counts.record_count = 1000;
  seeds.emplace_back("table-count-too-large", seed(counts, m3.build()));
  fx::Table tiny_header = t3;
  tiny_header.header_size = 20;
  seeds.emplace_back("table-header-size-20", seed(tiny_header, m3.build()));
  fx::Table record_size = t3;
  record_size.record_size = 5;
  seeds.emplace_back("table-record-size-short", seed(record_size, m3.build()));
  fx::Table zero_name = t4;
  zero_name.fields.push_back({std::string("\0GONE", 5), 'M', 10});
  zero_name.extra_room = 64;
  seeds.emplace_back("table-zero-name", seed(zero_name, m4.build()));
  fx::Table wide = small_table(fx::kDbase4Memo, {{' ', {"wide", ptr(1), ptr(2)}}});
  wide.fields[0].length = 300;
  seeds.emplace_back("table-wide-character-field", seed(wide, m4small.build()));
  fx::Table narrow = small_table(fx::kDbase4Memo, {{' ', {"narrow", ptr(1), "2"}}});
  narrow.fields[2].length = 1;
  seeds.emplace_back("table-memo-field-width-1", seed(narrow, m4small.build()));
  fx::Table cut = t4;
  cut.truncate_to = 70;
  seeds.emplace_back("table-cut-in-descriptors", seed(cut, m4.build()));
  fx::Table dbase2 = small_table(fx::kDbase2, {{' ', {"ii", ptr(1), blank()}}});
  seeds.emplace_back("dbase2", seed(dbase2, m3.build()));

  for (const auto& [name, data] : seeds) {
    if (data.size() >= 4096) {
      std::fprintf(stderr, "korvate-gen: seed %s is %zu bytes\n", name.c_str(), data.size());
      return 1;
    }
    if (!save(dir + "/" + name + ".seed", data)) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view cmd = argc > 1 ? argv[1] : "";
  // Asked for: the usage text on standard output, status 0.
  if (cmd == "--help" && argc == 2)
    return std::fputs(kUsage, stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
  if (cmd == "sample" && argc == 3) return cmd_sample(argv[2]);
  if (cmd == "seeds" && argc == 3) return cmd_seeds(argv[2]);
  if (cmd == "bloated") return cmd_bloated(argc, argv);
  return usage();
}
