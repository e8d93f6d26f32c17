// support/file_ops.h: operations on files by name (support/platform.h has
// what else the program asks of the platform). None of these routines touches
// the error state; their callers report failures.
//
// Names are MS-DOS names: on POSIX systems '\' separates directories like '/',
// and when no file matches a name exactly, an existing file whose name differs
// only in letter case is used. On Windows names are the platform's own.
#pragma once

#include <string>

// The name as this platform spells it. On POSIX systems '\' becomes '/', and the
// name is resolved letter case by letter case against existing entries: each
// component that does not exist as given is replaced by an existing entry whose
// name differs only in case; the result names an existing entry when there is
// one, else the name as given. On Windows, whose file system ignores letter
// case by itself, it is the name as given.
std::string path_resolve_case(const char* name);
// Whether anything (a file, directory or link, even a dangling one) exists under
// the name in any letter case.
bool path_exists_any_case(const char* name);
// Whether an entry exists under the name with its last component spelt
// exactly as given, letter case included.
bool path_exists_exactly(const char* name);
// Whether two names name the same file as these lookups find files: both
// resolve to one entry, or to two entries of one file (a file system that
// ignores letter case by itself), or neither names anything and they differ
// only in letter case (then whatever is made under one is found under the
// other). Names that differ in more than letter case and name nothing name
// different files.
bool path_same_file(const char* a, const char* b);

// Deletes a file (never a directory); 0 or -1.
int file_remove(const char* name);
// Renames a file over an existing one in one step (an existing file under the new
// name, in any letter case, is replaced under its own name); 0 or -1.
int file_replace(const char* old_name, const char* new_name);
