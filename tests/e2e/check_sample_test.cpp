// check_sample_test.cpp: the check report of the bundled sample table,
// compared with the stored report in golden/sample.stdout (after the banner)
// and golden/sample.stderr.
//
//   GOLDEN_UPDATE=1 ./check_test --gtest_filter='*Sample*'
// rewrites the stored report from the program's output; review that diff.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "check_support.h"

namespace {

using check_sample = check_test::CheckTest;

const std::string kGoldenDir = KORVATE_GOLDEN_DIR;
const std::string kExamples = std::string(KORVATE_SOURCE_DIR) + "/examples";

bool updating() {
  const char* v = std::getenv("GOLDEN_UPDATE");
  return v != nullptr && std::string(v) == "1";
}

TEST_F(check_sample, ReportMatchesStoredReport) {
  // The bundled sample when it is there, else a fresh one from the generator,
  // which always writes the same bytes.
  if (fx::file_exists(kExamples + "/SAMPLE.DBF")) {
    put("SAMPLE.DBF", fx::read_file(kExamples + "/SAMPLE.DBF"));
    put("SAMPLE.DBT", fx::read_file(kExamples + "/SAMPLE.DBT"));
  } else {
#ifdef KORVATE_GEN
    const e2e::Run gen = e2e::run_program(KORVATE_GEN, dir.path(), {"sample", "."});
    ASSERT_EQ(gen.status, 0) << gen.err;
#else
    GTEST_SKIP() << "no examples/SAMPLE.DBF and no korvate-gen";
#endif
  }
  ASSERT_TRUE(fx::file_exists(path("SAMPLE.DBT")));

  const Run r = check({"SAMPLE"});
  EXPECT_EQ(r.status, 0);
  const std::string out = e2e::after_banner(r.out);
  if (updating()) {
    fx::write_file(kGoldenDir + "/sample.stdout", fx::bytes(out));
    fx::write_file(kGoldenDir + "/sample.stderr", fx::bytes(r.err));
    std::cout << "rewrote " << kGoldenDir << "/sample.stdout and sample.stderr\n";
    return;
  }
  ASSERT_TRUE(fx::file_exists(kGoldenDir + "/sample.stdout"))
      << "no stored report; make it with GOLDEN_UPDATE=1 and review it";
  expect_report(r, fx::text(fx::read_file(kGoldenDir + "/sample.stdout")),
                fx::text(fx::read_file(kGoldenDir + "/sample.stderr")));
}

}  // namespace
