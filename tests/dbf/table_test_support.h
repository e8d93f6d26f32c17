// dbf/table_test_support.h: what the table-file tests share: a fresh scratch
// directory per test, tables that close and release themselves, and the bytes
// of a file as it stands on the disk.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "dbf/dbf_table.h"
#include "fixtures.h"
#include "support/error.h"
#include "support/file_slot.h"

namespace dbftest {

// Closes the table's file when it is still open, then releases the table.
struct TableRelease {
  void operator()(DbfTable* t) const {
    if (t != nullptr && t->slot >= kFirstFileSlot) file_close(t->slot);
    dbf_delete(t);
  }
};
using TablePtr = std::unique_ptr<DbfTable, TableRelease>;

inline TablePtr new_table() { return TablePtr(dbf_new()); }

// A field name made of a prefix and a number: "F0", "F1", ...
template <class Number>
std::string numbered(const char* prefix, Number number) {
  std::string name = prefix;
  name += std::to_string(number);
  return name;
}

// A descriptor as a caller of dbf_create fills it in; the name is cut to fit.
inline FieldDescriptor describe(const char* name, char type, std::uint16_t length,
                                std::uint16_t decimals = 0, std::uint8_t mdx = 0) {
  FieldDescriptor f{};
  std::memcpy(f.name, name, std::min(std::strlen(name), sizeof f.name - 1));
  f.type = type;
  f.length = length;
  f.decimals = decimals;
  f.mdx_flag = mdx;
  return f;
}

// Every test starts in an empty directory of its own.
class TableFileTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::string pattern = (base / "korvate-dbf-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    err_set_code(0);
    err_set_file(nullptr);
    err_set_item(nullptr);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Writes the table file and returns its full name.
  std::string write(const std::string& name, const fx::Table& table) const {
    const std::string full = path(name);
    fx::write_file(full, table.build());
    return full;
  }

  // Opens the file into a fresh table; the status goes to *status.
  static TablePtr open(const std::string& name, int for_update, int* status,
                       std::uint8_t preset_version = 0) {
    TablePtr t = new_table();
    if (preset_version != 0) dbf_set_version(t.get(), preset_version);
    *status = dbf_open(t.get(), name.c_str(), for_update);
    return t;
  }

  // The file's bytes after what the table has buffered is written out.
  static fx::Bytes bytes_of(const DbfTable* t) {
    EXPECT_EQ(file_sync(dbf_slot(t)), 0);
    return fx::read_file(dbf_name(t));
  }

  std::string dir_;
};

// The bytes [at, at + n) of a file image, clipped to its end.
inline fx::Bytes slice(const fx::Bytes& b, std::size_t at, std::size_t n) {
  if (at > b.size()) return {};
  const std::size_t end = at + n < b.size() ? at + n : b.size();
  return fx::Bytes(b.begin() + static_cast<std::ptrdiff_t>(at),
                   b.begin() + static_cast<std::ptrdiff_t>(end));
}

inline std::string text_at(const std::uint8_t* p, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

}  // namespace dbftest
