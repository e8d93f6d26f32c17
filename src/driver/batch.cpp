// A directory of tables in one run. The options were read once; a pack with
// /O writes each new table into the directory that /O names. The tables are
// the regular files of the directory whose names end in ".DBF" in any letter
// case, in the byte order of their names, and each runs as a run of that
// table alone would (its lines, its files, its lock, its journal). A table
// that stops, or that has no memo fields, does not end the batch.
#include "driver/batch.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "cli/options.h"
#include "dbf/dbf_table.h"
#include "driver/program.h"
#include "support/error.h"
#include "support/file_ops.h"
#include "support/path.h"
#include "support/platform.h"

namespace {

// A file of the directory named by `directory` as the user gave it.
std::string name_in(const char* directory, const std::string& file) {
  std::string name = directory;
  if (!name.empty() && !path_separates(name.back())) name += '/';
  return name + file;
}

bool is_table_name(const std::string& name) {
  return name.size() >= 4 && path_equal_any_case(name.c_str() + name.size() - 4, kDbfExt);
}

bool same_directory(const char* a, const char* b) {
  FileIdentity one;
  FileIdentity other;
  if (path_target_identity(a, &one) && path_target_identity(b, &other)) {
    return one.device == other.device && one.inode == other.inode;
  }
  return path_resolve_case(a) == path_resolve_case(b);
}

// The tests that end a batch before anything is opened or written.
void check_output_directory(const char* directory) {
  const char* output = g_settings.output_name;
  if (output == nullptr) return;
  if (path_target_kind(output) != EntryKind::kDirectory) {
    fail_run_with(ERR_PARAM, nullptr, "/O names no directory");
  }
  if (same_directory(output, directory)) {
    fail_run_with(ERR_PARAM, nullptr, "/O names the tables' own directory");
  }
}

// The file names of the directory's tables, in byte order.
std::vector<std::string> list_tables(const char* directory) {
  std::vector<DirEntry> entries;
  if (!dir_read_entries(directory, &entries)) fail_run_with(ERR_OPEN, directory, nullptr);
  std::vector<std::string> tables;
  for (const DirEntry& e : entries) {
    if (e.kind == EntryKind::kRegular && is_table_name(e.name)) tables.push_back(e.name);
  }
  std::ranges::sort(tables);
  if (tables.empty()) fail_run_with(ERR_PARAM, nullptr, "no tables in directory");
  return tables;
}

std::string outcome_text(const TableRun& run) {
  switch (run.outcome) {
    case RunOutcome::kNoMemoFields: return "no memo";
    case RunOutcome::kStopped: return "stopped: " + run.stop_report;
    case RunOutcome::kCompleted: break;
  }
  if (run.problems == 0) return "ok";
  return std::to_string(run.problems) + (run.problems == 1 ? " problem" : " problems");
}

}  // namespace

bool batch_named(const char* argument) {
  if (path_target_kind(argument) != EntryKind::kDirectory) return false;
  std::string table = argument;
  path_default_ext(table, kDbfExt);
  return path_target_kind(table.c_str()) != EntryKind::kRegular;
}

int run_batch(const char* directory) {
  check_output_directory(directory);
  const std::vector<std::string> tables = list_tables(directory);
  const RunSettings settings = g_settings;
  const bool into_directory = settings.output_name != nullptr;
  const long count = static_cast<long>(tables.size());
  // Each table's file name with its ':' and how its run ended.
  std::vector<std::pair<std::string, std::string>> outcomes;
  bool stopped = false;
  for (const std::string& file : tables) {
    const long number = static_cast<long>(outcomes.size()) + 1;
    if (number > 1) std::printf("\n");
    std::printf("\t%16s %ld of %ld\n", "Table:", number, count);
    // Each table starts from the options as read: a run settles block sizes
    // from its own memo file.
    g_settings = settings;
    const std::string output = into_directory ? name_in(settings.output_name, file) : "";
    if (into_directory) g_settings.output_name = output.c_str();
    const TableRun run = run_table(name_in(directory, file).c_str(), true);
    if (run.outcome == RunOutcome::kStopped) {
      std::fputs("\n", stderr);
      stopped = true;
    }
    outcomes.emplace_back(file + ":", outcome_text(run));
  }
  g_settings = settings;
  std::printf("\n\t%16s %ld\n", "Tables:", static_cast<long>(outcomes.size()));
  for (const auto& [name, outcome] : outcomes) {
    std::printf("\t%16s %s\n", name.c_str(), outcome.c_str());
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    fail_run_with(ERR_WRITE, nullptr, "report");
  }
  return stopped ? 2 : 0;
}
