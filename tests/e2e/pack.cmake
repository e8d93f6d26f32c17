# End-to-end tests of pack mode: new-table (/O) and in-place packs, read back
# by the program itself and by two independent readers, and data safety with
# failure injection.
korvate_e2e_test(pack_test
  pack_test.cpp
  pack_readback_test.cpp
  pack_safety_test.cpp
  pack_crash_test.cpp
  pack_guard_test.cpp
  pack_lock_test.cpp
  pack_break_test.cpp
  memory_limit_test.cpp
  pack_header_test.cpp
  pack_other_writer_test.cpp
  pack_scenarios.cpp
  pack_support.cpp
  pack_readers.cpp)
target_compile_definitions(pack_test PRIVATE
  KORVATE_FAULTY_BIN="$<TARGET_FILE:korvate_faulty>"
  KORVATE_READERS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/readers")
add_dependencies(pack_test korvate_faulty)

# Visual FoxPro tables: check, pack, read-back and failures in their layout.
korvate_e2e_test(vfp_test vfp_test.cpp vfp_sample.cpp pack_support.cpp pack_scenarios.cpp pack_readers.cpp)
target_compile_definitions(vfp_test PRIVATE
  KORVATE_FAULTY_BIN="$<TARGET_FILE:korvate_faulty>"
  KORVATE_READERS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/readers")
add_dependencies(vfp_test korvate_faulty)

# Packs whose memos are read ahead on other threads: the same files as on one.
korvate_e2e_test(pack_threads_test pack_threads_test.cpp)
if(TARGET korvate-gen)
  target_compile_definitions(pack_threads_test PRIVATE KORVATE_GEN="$<TARGET_FILE:korvate-gen>")
  add_dependencies(pack_threads_test korvate-gen)
endif()

# Every field that lives in the memo file (general, picture, binary, blob) and
# 4-byte memo pointers in every table layout: check, packs, read-back.
korvate_e2e_test(memo_fields_test memo_fields_test.cpp memo_fields_sample.cpp pack_readers.cpp)
target_compile_definitions(memo_fields_test PRIVATE
  KORVATE_READERS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/readers")

# dBASE 7 tables: check, pack, read-back through a dBASE IV twin, refusals.
korvate_e2e_test(dbase7_test dbase7_test.cpp dbase7_sample.cpp pack_support.cpp pack_readers.cpp)
target_compile_definitions(dbase7_test PRIVATE
  KORVATE_FAULTY_BIN="$<TARGET_FILE:korvate_faulty>"
  KORVATE_READERS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/readers")
add_dependencies(dbase7_test korvate_faulty)

# A directory of tables in one run: each table's part of the batch against
# its run alone.
korvate_e2e_test(batch_test batch_test.cpp pack_support.cpp)
target_compile_definitions(batch_test PRIVATE KORVATE_FAULTY_BIN="$<TARGET_FILE:korvate_faulty>")
add_dependencies(batch_test korvate_faulty)
