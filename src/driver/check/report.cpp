// Reporting a check's measured batch in record order. The main thread runs
// every rule of the report in order (progress, wait lines, statistics, the
// block information each line shows); the lines themselves are formatted on
// the main thread or, for a listing of every memo written to a file or pipe,
// on threads of their own, a stretch of entries each.
#include "driver/check/report.h"

#include "driver/program.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "driver/scan/line_format.h"
#include "driver/scan/scan_rules.h"
#include "support/platform.h"

namespace {

// The lines of a check's report, which a check of a large table may print for
// every memo: gathered and written in blocks, or line by line to a terminal,
// where each is to appear as it is made.
class ReportLines {
 public:
  ReportLines() : bytes_(kBlockBytes), each_line_(stream_is_terminal(stdout)) {}
  ReportLines(const ReportLines&) = delete;
  ReportLines& operator=(const ReportLines&) = delete;
  ~ReportLines() { flush(); }

  // Room for a line of up to `most` bytes.
  char* room(std::size_t most) {
    if (used_ + most > bytes_.size()) flush();
    return bytes_.data() + used_;
  }
  // The line just put into the room, of `count` bytes.
  void add(std::size_t count) {
    used_ += count;
    if (each_line_) flush();
  }
  void flush() {
    if (used_ > 0) std::fwrite(bytes_.data(), 1, used_, stdout);
    used_ = 0;
  }

 private:
  static constexpr std::size_t kBlockBytes = std::size_t{64} * 1024;
  std::vector<char> bytes_;
  std::size_t used_ = 0;
  bool each_line_;
};

// What the lines of a report read of the run, copied into each job before its
// thread starts: no job reads the run itself.
struct LineContext {
  std::vector<std::string> field_names;  // one for each memo field
  std::vector<MemoFieldUse> uses;
  std::uint16_t block_size = 0;
};

LineContext line_context(const ConversionRun& run) {
  LineContext c;
  for (const FieldDescriptor* f : run.memo_fields) c.field_names.emplace_back(field_name(f));
  c.uses = run.memo_uses;
  c.block_size = g_settings.input_block_size;
  return c;
}

// What reporting the entry of a memo does to the block information: its
// measure applied (the line of a memo that cannot be measured shows the block
// information as the last measuring left it), then what its line shows. The
// memo's code; *has_line tells whether it has a line.
int report_step(const BatchEntry& e, MemoBlockInfo* b, std::int64_t block, std::uint16_t block_size,
                bool* has_line) {
  block_apply_measure(b, entry_measure(e), block_size);
  const int code = entry_code(e);
  *has_line = memo_line_begin(b, code, block, block_size);
  return code;
}

// Formats the entry's line into `line` (kEntryLineBytes): a record's "EOF
// char" line, or the memo's line with the block information that report_step
// left. Returns its length.
std::size_t format_entry_line(const LineContext& c, const BatchEntry& e, const MemoBlockInfo* b,
                              std::int64_t block, int code, char* line) {
  if (e.field == kEofLine) return format_eof_line(line, static_cast<long>(e.record) + 1);
  const auto record_number = static_cast<std::int32_t>(e.record + 1);
  return format_problem_line(line, b, record_number, c.field_names[e.field].c_str(), block,
                             c.block_size, code);
}

// Everything of the entry's report but its line: the progress line where a
// scan in record order writes it, the count of a problem and the wait line,
// the statistics. Returns the code; *has_line tells whether the entry has a
// line.
int report_entry(ConversionRun& run, const BatchEntry& e, std::int64_t* block, bool* has_line) {
  *block = 0;
  *has_line = e.field == kEofLine;
  if (e.field == kEofLine) {
    count_problem_line(run);
    return kMemoSound;
  }
  progress_at_memo(run.memo_count, e.record + 1, field_name(run.memo_fields[e.field]));
  *block = pointer_number(run.memo_uses, e);
  const int code = report_step(e, run.old_block, *block, g_settings.input_block_size, has_line);
  if (*has_line) memo_line_end(run, code);
  count_memo(run, code);
  return code;
}

// A listing of every memo (/I) formats its lines on several threads, a round
// of entries at a time so that the lines held stay few: each thread takes
// this many entries of a round.
constexpr std::size_t kLinesPerThread = std::size_t{16} * 1024;

// The lines of one stretch of a batch's entries, formatted on a thread of its
// own from the block information that the entries before left. The main
// thread fills in the job before the thread starts and reads its text and
// length only after joining it; the thread writes only text and length. The
// batch is not changed while any job runs.
struct LineJob {
  LineContext context;
  const CheckBatch* batch = nullptr;
  std::size_t from = 0;
  std::size_t to = 0;
  MemoBlockInfo start{};
  // Room for a line of each entry; its pages are touched by the thread that
  // writes the lines.
  std::unique_ptr<char[]> text;
  std::size_t length = 0;  // of the lines in text
};

void format_lines(void* job) {
  auto* j = static_cast<LineJob*>(job);
  MemoBlockInfo b = j->start;
  char* at = j->text.get();
  for (std::size_t i = j->from; i < j->to; ++i) {
    const BatchEntry& e = j->batch->entries[i];
    std::int64_t block = 0;
    bool has_line = true;
    int code = kMemoSound;
    if (e.field != kEofLine) {
      block = pointer_number(j->context.uses, e);
      code = report_step(e, &b, block, j->context.block_size, &has_line);
    }
    if (has_line) at += format_entry_line(j->context, e, &b, block, code, at);
  }
  j->length = static_cast<std::size_t>(at - j->text.get());
}

// The batch reported on the main thread alone.
void report_in_order(ConversionRun& run, const CheckBatch& batch) {
  const LineContext context = line_context(run);
  ReportLines out;
  for (const BatchEntry& e : batch.entries) {
    std::int64_t block = 0;
    bool has_line = false;
    const int code = report_entry(run, e, &block, &has_line);
    if (has_line) {
      out.add(format_entry_line(context, e, run.old_block, block, code, out.room(kEntryLineBytes)));
    }
  }
}

}  // namespace

void report_batch(ConversionRun& run, const CheckBatch& batch) {
  const std::size_t count = batch.entries.size();
  const std::size_t threads = std::min(run_threads(), count / kLinesPerThread);
  // The main thread does everything but the lines of a round while the other
  // threads format those of the round before: two rounds of jobs.
  const std::size_t per_round = threads > 0 ? threads - 1 : 0;
  std::vector<LineJob> jobs;
  if (g_settings.info_all && per_round >= 1 && !stream_is_terminal(stdout)) {
    jobs.resize(2 * per_round);
    for (LineJob& j : jobs) {
      j.text.reset(new (std::nothrow) char[kLinesPerThread * kEntryLineBytes]);
      if (!j.text) {
        jobs.clear();
        break;
      }
    }
  }
  if (jobs.empty()) {
    report_in_order(run, batch);
    return;
  }
  const LineContext context = line_context(run);
  std::vector<std::thread> workers(jobs.size());
  // Everything but the lines of the round's entries, in order, and the block
  // information that each of its stretches starts from; then its lines are
  // formatted on threads of their own.
  const auto start_round = [&](std::size_t round, std::size_t from) {
    for (std::size_t t = 0; t < per_round; ++t) {
      LineJob& j = jobs[round * per_round + t];
      j.context = context;
      j.batch = &batch;
      j.from = std::min(count, from + t * kLinesPerThread);
      j.to = std::min(count, j.from + kLinesPerThread);
      j.start = *run.old_block;
      for (std::size_t i = j.from; i < j.to; ++i) {
        std::int64_t block = 0;
        bool has_line = false;
        report_entry(run, batch.entries[i], &block, &has_line);
      }
    }
    for (std::size_t t = 0; t < per_round; ++t) {
      const std::size_t k = round * per_round + t;
      workers[k] = thread_start(format_lines, &jobs[k]);
    }
    return jobs[round * per_round + per_round - 1].to;
  };
  // Waits for the round's lines (formatting those of a thread that could not
  // start) and writes them.
  const auto finish_round = [&](std::size_t round) {
    for (std::size_t t = 0; t < per_round; ++t) {
      const std::size_t k = round * per_round + t;
      if (workers[k].joinable()) {
        workers[k].join();
      } else {
        format_lines(&jobs[k]);
      }
      std::fwrite(jobs[k].text.get(), 1, jobs[k].length, stdout);
    }
  };
  std::size_t round = 0;
  std::size_t next = start_round(round, 0);
  for (;;) {
    const bool more = next < count;
    if (more) next = start_round(1 - round, next);
    finish_round(round);
    if (!more) break;
    round = 1 - round;
  }
}
