# End-to-end tests of check mode (no pack option): reports compared byte for
# byte, and no file may be created or changed.
korvate_e2e_test(check_test check_sample_test.cpp check_threads_test.cpp check_cut_test.cpp)
# The sample report: the bundled sample in examples/ (or, while it is missing,
# one written by korvate-gen) against the stored report in golden/.
target_compile_definitions(check_test PRIVATE KORVATE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                              KORVATE_GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/golden")
if(TARGET korvate-gen)
  target_compile_definitions(check_test PRIVATE KORVATE_GEN="$<TARGET_FILE:korvate-gen>")
  add_dependencies(check_test korvate-gen)
endif()
