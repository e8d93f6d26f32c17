// driver/pack/pack_action.h: what a pack does with a memo after its verdict,
// in one table: the memo moved to the new memo file, its pointer cleared, or
// the run stopped.
#pragma once

#include "driver/scan/line_format.h"

enum class PackAction {
  kMove,          // the memo is moved, its pointer rewritten and the memo counted
  kClear,         // the pointer is cleared; the memo stays behind
  kStop,          // the run stops at the memo
  kMoveThenStop,  // the memo is moved, then the run stops (a record with an "EOF char")
};

// The action for a memo of the code (kMemoSound, kMemoHexCode or a problem)
// with /D (disregard_errors) or without it, in a record whose flag byte was
// an "EOF char" (eof_char_seen) or not. Without /D any problem stops the run,
// a hex-coded pointer and an "EOF char" too; with /D a deleted or lost memo
// loses its pointer and a hex-coded one is moved. A memo "Too big" stops the
// run either way.
constexpr PackAction pack_action(int code, bool disregard_errors, bool eof_char_seen) {
  switch (code) {
    case kMemoSound:
      return eof_char_seen && !disregard_errors ? PackAction::kMoveThenStop : PackAction::kMove;
    case kMemoHexCode: return disregard_errors ? PackAction::kMove : PackAction::kStop;
    case kMemoDeleted:
    case kMemoLost: return disregard_errors ? PackAction::kClear : PackAction::kStop;
    case kMemoTooBig:
    default: return PackAction::kStop;
  }
}
