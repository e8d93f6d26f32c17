// support/path.h: file-name helpers, on the names alone (the file system is
// never asked; support/file_ops.h holds the operations on files by name).
//
// Names are MS-DOS names: an optional drive with a colon, '\' or '/' between
// directories, an extension after the last '.' of the last component. Extensions
// passed in include their dot (".DBF").
#pragma once

#include <cstddef>
#include <string>

// The position of the '.' that starts the extension of the last component, or
// std::string::npos. A '\' or '/' met first from the end means no extension.
std::size_t path_find_ext(const std::string& name);
// Appends ext when the name has no extension; returns the name.
std::string& path_default_ext(std::string& name, const char* ext);
// Ends the name at its extension's '.', if any; returns the name.
std::string& path_strip_ext(std::string& name);
// A name formed for a file that belongs to a table: name with its extension cut
// and ext (given in upper case, ".DBT") appended. Other programs look for a
// table's files in the letter case of the table's extension, so ext is written
// in lower case when the extension of case_of (the table's name as found on
// the disk, or as formed) holds no upper-case letter, and as given otherwise
// (also when case_of has no extension at all).
std::string path_form_name(const std::string& name, const char* ext, const std::string& case_of);
// The directory part: the path up to and including its last character that
// separates directories (path_separates: '\', '/', and on Windows ':'; empty
// when there is none). The result stays valid until the next call of
// path_dir_part or path_base_name.
const char* path_dir_part(const char* path);
// The position inside path right behind its directory part.
const char* path_base_name(const char* path);
// Whether the name names a file of the directory at hand and no other place:
// not empty, not "." or "..", and without a character that separates
// directories on this platform (path_separates).
bool path_is_plain_name(const std::string& name);
// Whether two names are equal but for the letter case of ASCII letters, as
// MS-DOS compares names.
bool path_equal_any_case(const char* a, const char* b);
