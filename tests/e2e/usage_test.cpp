// usage_test.cpp: without a table name, or asked with '?', the program shows
// its banner and usage and ends with status 2, touching no file. --help and
// --version as the only argument end with status 0; anywhere else they are
// arguments like any other.
#include <gtest/gtest.h>

#include <cstdlib>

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

class HelpAndVersion : public e2e::KorvateTest {};

TEST_F(HelpAndVersion, AloneTheyEndWithStatus0) {
  const Run usage = run({"/?"});
  const Run banner_only = run({"--version"});
  EXPECT_EQ(banner_only.status, 0);
  EXPECT_EQ(banner_only.err, "");
  // The banner line and the tagline with its blank line, nothing else.
  const std::string tagline = "-- Converts/packs dBASE IV/III+ memo files\n\n";
  EXPECT_EQ(e2e::after_banner(banner_only.out), tagline);

  const Run help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out, usage.out);
  EXPECT_TRUE(files().empty());
}

TEST_F(HelpAndVersion, ElsewhereTheyAreOrdinaryArguments) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--help", "/P"}, "Error in opening file: \a--help.DBF "},
      {{"--version", "/I"}, "Error in opening file: \a--version.DBF "},
      {{"--HELP"}, "Error in opening file: \a--HELP.DBF "},
      {{"T", "--version"}, "Error in parameter passed: \a --version"},
      {{"T", "--help"}, "Error in parameter passed: \a --help"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    const Run r = run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(e2e::after_banner(r.out), "-- Converts/packs dBASE IV/III+ memo files\n\n");
    EXPECT_TRUE(files().empty());
  }
}

// The report as the program writes it, before the harness turns CR LF into
// LF: a Windows program writes standard output in text mode, so every line
// ends in CR LF, as under MS-DOS; elsewhere lines end in LF alone.
using LineEnds = e2e::KorvateTest;

TEST_F(LineEnds, OfStandardOutputAreThePlatformsOwn) {
  const char* runner = std::getenv("KORVATE_E2E_RUNNER");
  const bool wrapped = runner != nullptr && *runner != '\0';
  const Run r = wrapped ? e2e::run_program(runner, dir.path(), {e2e::korvate_path(), "?"})
                        : e2e::run_program(e2e::korvate_path(), dir.path(), {"?"});
  EXPECT_EQ(r.status, 2);
  std::size_t lines = 0, with_cr = 0;
  for (std::size_t at = r.out.find('\n'); at != std::string::npos; at = r.out.find('\n', at + 1)) {
    ++lines;
    if (at > 0 && r.out[at - 1] == '\r') ++with_cr;
  }
  EXPECT_GT(lines, 10u);
  EXPECT_EQ(with_cr, e2e::windows_target() ? lines : 0u) << r.out;
}

}  // namespace
