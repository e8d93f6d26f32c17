// usage_test.cpp: without a table name, or asked with '?', the program shows
// its banner and usage and ends with status 2, touching no file.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

class Usage : public e2e::KorvateTest,
              public testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(Usage, ShowsUsageAndExitsWithStatus2) {
  const Run r = run(GetParam());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.signal, 0);
  const std::string rest = e2e::after_banner(r.out);
  EXPECT_NE(rest.find("  usage:  \n"), std::string::npos) << rest;
  EXPECT_TRUE(files().empty());
}

INSTANTIATE_TEST_SUITE_P(Asked, Usage,
                         testing::Values(std::vector<std::string>{}, std::vector<std::string>{"?"},
                                         std::vector<std::string>{"/?"}));

}  // namespace
