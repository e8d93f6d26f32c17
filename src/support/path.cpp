#include "support/path.h"

#include "support/fault.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

std::string g_dir_part;

bool entry_exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// An entry of dir whose name equals name but for letter case; the smallest such
// name, so that the choice does not hang on the directory's order.
bool find_in_dir(const std::string& dir, const std::string& name, std::string* found) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return false;
  bool any = false;
  while (const dirent* e = ::readdir(d)) {
    if (::strcasecmp(e->d_name, name.c_str()) != 0) continue;
    if (!any || std::strcmp(e->d_name, found->c_str()) < 0) *found = e->d_name;
    any = true;
  }
  ::closedir(d);
  return any;
}

}  // namespace

std::size_t path_find_ext(const std::string& name) {
  for (std::size_t i = name.size(); i-- > 0;) {
    if (is_separator(name[i])) return std::string::npos;
    if (name[i] == '.') return i;
  }
  return std::string::npos;
}

std::string& path_default_ext(std::string& name, const char* ext) {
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
  while (n != 0 && !is_separator(path[n - 1]) && path[n - 1] != ':') --n;
  g_dir_part.assign(path, n);
  return g_dir_part.c_str();
}

const char* path_base_name(const char* path) { return path + std::strlen(path_dir_part(path)); }

std::string path_resolve_case(const char* name) {
  std::string host(name);
  for (char& c : host) {
    if (c == '\\') c = '/';
  }
  if (host.empty() || entry_exists(host)) return host;
  // Walk the components; keep the given spelling wherever it exists.
  std::string out;
  std::size_t i = 0;
  if (host[0] == '/') {
    out = "/";
    i = 1;
  }
  while (i <= host.size()) {
    std::size_t end = host.find('/', i);
    if (end == std::string::npos) end = host.size();
    const std::string part = host.substr(i, end - i);
    const bool last = end == host.size();
    if (!part.empty()) {
      std::string candidate = out + part;
      if (!entry_exists(candidate) && part != "." && part != "..") {
        std::string found;
        // Nothing to match: the rest of the name stands as given.
        if (!find_in_dir(out, part, &found)) return out + host.substr(i);
        candidate = out + found;
      }
      out = candidate;
      if (!last) out += '/';
    }
    i = end + 1;
  }
  return out;
}

bool path_exists_any_case(const char* name) { return entry_exists(path_resolve_case(name)); }

void bytes_reverse(std::uint8_t* bytes, std::size_t count) {
  if (count < 2) return;
  for (std::size_t front = 0, back = count - 1; front < back; ++front, --back) {
    const std::uint8_t t = bytes[front];
    bytes[front] = bytes[back];
    bytes[back] = t;
  }
}

int file_remove(const char* name) {
  const std::string host = path_resolve_case(name);
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
  if (fault_injected() || ::unlink(host.c_str()) != 0) return -1;
  fault_crash_point();
  return 0;
}

int file_rename(const char* old_name, const char* new_name) {
  if (path_exists_any_case(new_name)) return -1;
  const std::string from = path_resolve_case(old_name);
  const std::string to = path_resolve_case(new_name);
  if (!entry_exists(from) || fault_injected()) return -1;
  if (std::rename(from.c_str(), to.c_str()) != 0) return -1;
  fault_crash_point();
  return 0;
}

int file_replace(const char* old_name, const char* new_name) {
  const std::string from = path_resolve_case(old_name);
  const std::string to = path_resolve_case(new_name);
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  if (::lstat(to.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return -1;
  if (fault_injected() || std::rename(from.c_str(), to.c_str()) != 0) return -1;
  fault_crash_point();
  return 0;
}
