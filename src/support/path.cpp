/*
 * Cuts names at the last dot or separator: the extension helpers all rest on path_find_ext, while
 * path_base_name measures what path_dir_part leaves in one static buffer, so a call of either
 * overwrites an earlier directory part.
 */
#include "support/path.h"

#include <algorithm>
#include <cstring>

#include "support/platform.h"

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

std::string g_dir_part;

}  // namespace

std::size_t path_find_ext(const std::string& name) {
  // The test comes before the decrement, so an empty name ends the loop without i wrapping. In
  // "A.B\C" the '\' is met before the dot: no extension.
  for (std::size_t i = name.size(); i-- > 0;) {
    if (is_separator(name[i])) return std::string::npos;
    if (name[i] == '.') return i;
  }
  return std::string::npos;
}

std::string& path_default_ext(std::string& name, const char* ext) {
  // A bare final dot counts as an extension, so "CUST." stays as it is.
  if (path_find_ext(name) == std::string::npos) name += ext;
  return name;
}

std::string& path_strip_ext(std::string& name) {
  const std::size_t dot = path_find_ext(name);
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

std::string path_form_name(const std::string& name, const char* ext, const std::string& case_of) {
  const std::size_t dot = path_find_ext(case_of);
  bool lower = dot != std::string::npos;
  // Without a dot, dot + 1 wraps to 0, but lower is already false and the loop never runs.
  // "cust.dbf" with ".DBT" gives "cust.dbt"; "cust.Dbf" gives "cust.DBT".
  for (std::size_t i = dot + 1; lower && i < case_of.size(); ++i) {
    if (case_of[i] >= 'A' && case_of[i] <= 'Z') lower = false;
  }
  std::string formed = name;
  path_strip_ext(formed);
  for (const char* c = ext; *c != '\0'; ++c) {
    formed += lower && *c >= 'A' && *c <= 'Z' ? static_cast<char>(*c + ('a' - 'A')) : *c;
  }
  return formed;
}

const char* path_dir_part(const char* path) {
  std::size_t n = std::strlen(path);
  while (n != 0 && !path_separates(path[n - 1])) --n;
  g_dir_part.assign(path, n);
  return g_dir_part.c_str();
}

const char* path_base_name(const char* path) { return path + std::strlen(path_dir_part(path)); }

bool path_is_plain_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::ranges::none_of(name, path_separates);
}

bool path_equal_any_case(const char* a, const char* b) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (lower(*a) != lower(*b)) return false;
  }
  // Equal only if both ended together: "AB" against "ABC" compares '\0' with 'C'.
  return *a == *b;
}
