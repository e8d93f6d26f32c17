// What a pack does with each verdict: every code, with and without /D, in a
// record with an "EOF char" and without.
#include <gtest/gtest.h>

#include "driver/pack/pack_action.h"

namespace {

struct ActionCase {
  int code;
  PackAction plain, eof_char;           // without /D
  PackAction disregard, disregard_eof;  // with /D
};

constexpr PackAction kMove = PackAction::kMove, kClear = PackAction::kClear,
                     kStop = PackAction::kStop, kMoveThenStop = PackAction::kMoveThenStop;

constexpr ActionCase kCases[] = {
    {kMemoSound, kMove, kMoveThenStop, kMove, kMove}, {kMemoHexCode, kStop, kStop, kMove, kMove},
    {kMemoDeleted, kStop, kStop, kClear, kClear},     {kMemoLost, kStop, kStop, kClear, kClear},
    {kMemoTooBig, kStop, kStop, kStop, kStop},
};

TEST(PackAction, EveryCodeWithAndWithoutDisregardAndEofChar) {
  for (const ActionCase& c : kCases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(pack_action(c.code, false, false), c.plain);
    EXPECT_EQ(pack_action(c.code, false, true), c.eof_char);
    EXPECT_EQ(pack_action(c.code, true, false), c.disregard);
    EXPECT_EQ(pack_action(c.code, true, true), c.disregard_eof);
  }
}

TEST(PackAction, AnUnknownCodeStopsTheRun) {
  for (const int code : {4, 8, 10, -1}) {
    for (const bool disregard : {false, true}) {
      EXPECT_EQ(pack_action(code, disregard, false), PackAction::kStop) << code;
    }
  }
}

}  // namespace
