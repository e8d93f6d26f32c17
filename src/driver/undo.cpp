// What a run that ends before it is complete takes back: the files it made
// and its reading ahead, for a fatal error and for a break alike.
#include "driver/undo.h"

#include <vector>

#include "driver/pack/prefetch.h"
#include "support/file_ops.h"
#include "support/platform.h"

namespace {

std::vector<std::string> g_created;
PackPrefetch* g_read_ahead = nullptr;

}  // namespace

void undo_begin() { breaks_catch(true); }

void remember_created(const std::string& name) { g_created.push_back(name); }

void forget_created() {
  g_created.clear();
  breaks_catch(false);
}

void remember_read_ahead(PackPrefetch* p) { g_read_ahead = p; }

void forget_read_ahead(const PackPrefetch* p) {
  if (g_read_ahead == p) g_read_ahead = nullptr;
}

void undo_run() {
  // The threads read the table and the old memo file: they stop first. Its
  // owner frees the reading ahead as the run unwinds.
  prefetch_halt(g_read_ahead);
  g_read_ahead = nullptr;
  for (const std::string& name : g_created) file_remove(name.c_str());
  g_created.clear();
  breaks_catch(false);
}

void break_point() {
  const int which = break_pending();
  if (which == 0) return;
  undo_run();
  break_end(which);
}
