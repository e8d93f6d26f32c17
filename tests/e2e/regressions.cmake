# Inputs found by fuzzing, kept as regression cases in regressions/<name>/ and
# replayed by regressions_test: through the program, and through the table and
# memo file readers in process (where the sanitizer build sees every access).
add_executable(regressions_test regressions_test.cpp)
target_link_libraries(regressions_test PRIVATE korvate_e2e_harness korvate_core korvate_nofault
                                               GTest::gtest_main)
target_compile_definitions(regressions_test
                           PRIVATE KORVATE_REGRESSIONS="${CMAKE_CURRENT_SOURCE_DIR}/regressions")
# The cases are listed when the tests run, so that a new case needs no rebuild.
gtest_discover_tests(regressions_test DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST
                     PROPERTIES TIMEOUT 600 LABELS e2e)
