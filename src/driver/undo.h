// driver/undo.h: what a run that ends before it is complete takes back, in
// one list for both ways of ending so: a fatal error (fail_run) and a break.
// The list holds the files that the run has created and the reading ahead
// under way. Each run of the process keeps its own: undoing empties it.
#pragma once

#include <string>

struct PackPrefetch;

// A run is about to make files: from here on a break is caught, and ends the
// run at the next point where it can stop (break_point).
void undo_begin();
// A file that the run has created, to be removed again; in the order they
// were made.
void remember_created(const std::string& name);
// The files are the run's result now and stay: a break again ends the
// process at once, and one that came meanwhile is acted on at the next
// break_point.
void forget_created();
// The reading ahead that a pack has started, and its end.
void remember_read_ahead(PackPrefetch* p);
void forget_read_ahead(const PackPrefetch* p);

// Stops the reading ahead and removes the files that the run created, in the
// order they were made; the list is empty afterwards, and breaks act at once
// again. Touches neither the error state nor standard output.
void undo_run();

// A point where the run can stop: after a break, the run is undone and the
// process ends as the break would have ended it. Cheap enough for every
// record and every piece of a memo.
void break_point();
