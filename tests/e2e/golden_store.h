// golden_store.h: what the stored runs of golden/<case>/ hold (golden_test.cpp
// describes a case), for the runner and for tests that run the same input in
// other ways (with failure injection, say) and hold a run that completes to
// the stored one.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "harness.h"

namespace golden {

// The folder of a case.
std::string case_dir(const std::string& name);
// A large stream is stored as its size and FNV-1a hash: "SIZE HASH\n".
std::string stream_digest(std::string_view data);
// The run gave the stored exit status, standard output (behind the banner
// line) and standard error of the case.
testing::AssertionResult same_as_stored(const std::string& name, const e2e::Run& r);

}  // namespace golden
