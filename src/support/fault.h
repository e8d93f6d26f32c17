// support/fault.h: failure injection for tests of the program's data safety.
//
// The program proper links fault_none.cpp, where no operation ever fails by
// injection and no run ends early. Test builds link fault_countdown.cpp instead:
// - KORVATE_FAIL_AT=N makes the Nth file operation (open, read, write, seek,
//   sync, close, remove or rename of a file other than the standard streams,
//   or the flush of a directory) fail as the platform would, with -1;
//   KORVATE_FAIL_AT=N+ makes it and every later one fail;
// - KORVATE_CRASH_AFTER=N ends the process at once (_exit, nothing flushed,
//   no clean-up) right after the Nth operation that changes a file or a
//   directory has been done: a create, a write, a flush, a rename or a remove.
//   Bytes that a write left in a stream's buffer are lost, as in a kill.
// - KORVATE_PAUSE_AFTER=N with KORVATE_PAUSE_FILE=name holds the process right
//   after that Nth operation instead: it creates the file of that name and
//   goes on once the file is gone, so that a test can start other runs while
//   this one stands in the middle of its work, holding what it holds.
//   KORVATE_PAUSE_BEFORE=N holds it in the same way right before the Nth file
//   operation, counted as KORVATE_FAIL_AT counts them: also a run that
//   changes nothing (a check) stands still in the middle.
// - KORVATE_APPEND_BEFORE_COMMIT=TEXT makes another program append TEXT to the
//   table while an in-place pack has it open, right before the pack compares
//   the table with what it found when it opened it. Not a file operation.
// - KORVATE_PAUSE_AT=POINT with KORVATE_PAUSE_FILE=name holds the process as
//   KORVATE_PAUSE_AFTER does, at a named point of an in-place commit: "seal"
//   (before the table and the memo file are compared with what the pack found
//   when it opened them), "sealed" (the journal sealed, the table not yet
//   written) or "written" (the table written and flushed, not yet read back),
//   so that a test can write the files there as another program would.
// - KORVATE_LOCK_REFUSED=1 makes every lock on a file fail as on a file system
//   that keeps no locks (ENOLCK).
#pragma once

// Counts one file operation; true when this one is to fail.
bool fault_injected();
// Counts one operation that changed a file or a directory; may end the process.
void fault_crash_point();
// Where another program may change the table behind an in-place pack's back.
void fault_table_hook(const char* table_name);
// Holds the process at a named point while KORVATE_PAUSE_AT names it.
void fault_pause_at(const char* point);
// Whether the file system is to refuse the next lock.
bool fault_lock_refused();
