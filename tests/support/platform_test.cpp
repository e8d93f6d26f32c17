// support/platform_test.cpp: the platform layer through the support module's
// interface, on every platform the program is built for (under wine for the
// Windows build): bytes go to the disk and come back unchanged, positioned
// reads, the in-place replacement, removing, creating new, directories
// refused, the scratch file, names with '\' and letter case as MS-DOS users
// type them, and breaks: held, caught as a note, let go again, ignored ones
// left ignored, and left by started threads to the main thread.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <thread>

#include "support/file_ops.h"
#include "support/file_slot.h"
#include "support/platform.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t kRead = FM_READ | FM_BINARY;
constexpr std::uint16_t kWrite = FM_WRITE | FM_BINARY;
constexpr std::uint16_t kUpdate = FM_UPDATE | FM_BINARY;
constexpr std::uint16_t kCreateNew = FM_WRITE | FM_BINARY | FM_EXCLUSIVE;

// Bytes that a text-mode stream would change on some platform: line ends,
// a lone carriage return, the MS-DOS end-of-file mark and a zero byte.
const std::string kAwkwardBytes = std::string(
    "a\r\nb\nc\rd\x1a"
    "e\0f\r\n\x1a",
    14);

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spit(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class PlatformTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(file_open_count(), kFirstFileSlot) << "an earlier test left files open";
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    dir_ = fs::temp_directory_path() / ("korvate_platform_" + std::to_string(stamp));
    ASSERT_TRUE(fs::create_directory(dir_));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The name of a file in the test's directory, as the program is given it.
  std::string name(const std::string& file) const { return (dir_ / file).string(); }

  fs::path dir_;
};

TEST_F(PlatformTest, WrittenBytesComeBackUnchanged) {
  const std::int16_t w = file_open(name("T.DBF").c_str(), kWrite);
  ASSERT_GE(w, kFirstFileSlot);
  const auto n = static_cast<std::uint16_t>(kAwkwardBytes.size());
  EXPECT_EQ(file_write(w, kAwkwardBytes.data(), n), n);
  EXPECT_EQ(file_sync(w), 0);
  EXPECT_EQ(file_length(w), n);
  EXPECT_EQ(file_close(w), 0);
  EXPECT_EQ(slurp(dir_ / "T.DBF"), kAwkwardBytes);

  // Read back through a read-only slot (positioned reads) and an update slot
  // (the stream), whole and from the middle.
  for (const std::uint16_t mode : {kRead, kUpdate}) {
    SCOPED_TRACE(mode);
    const std::int16_t r = file_open(name("T.DBF").c_str(), mode);
    ASSERT_GE(r, kFirstFileSlot);
    std::string got(kAwkwardBytes.size() + 10, '?');
    EXPECT_EQ(file_read(r, got.data(), static_cast<std::uint16_t>(got.size())), n);
    EXPECT_EQ(got.substr(0, n), kAwkwardBytes);
    EXPECT_EQ(file_read(r, got.data(), 4), 0) << "at the end";
    EXPECT_EQ(file_seek(r, 8, 0), 8);
    EXPECT_EQ(file_read(r, got.data(), 4), 4);
    EXPECT_EQ(got.substr(0, 4), kAwkwardBytes.substr(8, 4));
    EXPECT_EQ(file_seek(r, -3, 2), n - 3);
    EXPECT_EQ(file_read(r, got.data(), 10), 3);
    EXPECT_EQ(got.substr(0, 3), kAwkwardBytes.substr(n - 3));
    EXPECT_EQ(file_close(r), 0);
  }
}

TEST_F(PlatformTest, UpdateWritesInPlaceAndSeeksBehindTheEnd) {
  spit(dir_ / "M.DBT", "0123456789");
  const std::int16_t u = file_open(name("M.DBT").c_str(), kUpdate);
  ASSERT_GE(u, kFirstFileSlot);
  EXPECT_EQ(file_seek(u, 4, 0), 4);
  EXPECT_EQ(file_write(u, "\r\n", 2), 2);
  EXPECT_EQ(file_seek(u, 14, 0), 14);  // four bytes behind the end
  EXPECT_EQ(file_write(u, "Z", 1), 1);
  EXPECT_EQ(file_length(u), 15);
  EXPECT_EQ(file_close(u), 0);
  EXPECT_EQ(slurp(dir_ / "M.DBT"), std::string("0123\r\n6789\0\0\0\0Z", 15));
}

TEST_F(PlatformTest, ReplaceTakesTheNameInOneStep) {
  spit(dir_ / "T.DBC", "new memo file");
  spit(dir_ / "T.DBT", "old memo file");
  EXPECT_EQ(file_replace(name("T.DBC").c_str(), name("T.DBT").c_str()), 0);
  EXPECT_FALSE(fs::exists(dir_ / "T.DBC"));
  EXPECT_EQ(slurp(dir_ / "T.DBT"), "new memo file");

  // To a name that is free, too; never from a missing file or onto a directory.
  EXPECT_EQ(file_replace(name("T.DBT").c_str(), name("T.FPT").c_str()), 0);
  EXPECT_EQ(slurp(dir_ / "T.FPT"), "new memo file");
  EXPECT_EQ(file_replace(name("T.DBT").c_str(), name("T.FPT").c_str()), -1);
  fs::create_directory(dir_ / "D.DBT");
  EXPECT_EQ(file_replace(name("T.FPT").c_str(), name("D.DBT").c_str()), -1);
  EXPECT_EQ(slurp(dir_ / "T.FPT"), "new memo file");
  EXPECT_TRUE(fs::is_directory(dir_ / "D.DBT"));
}

TEST_F(PlatformTest, RemoveTakesFilesOnly) {
  spit(dir_ / "T.DBC", "scratch");
  fs::create_directory(dir_ / "D.DBC");
  EXPECT_EQ(file_remove(name("T.DBC").c_str()), 0);
  EXPECT_FALSE(fs::exists(dir_ / "T.DBC"));
  EXPECT_EQ(file_remove(name("T.DBC").c_str()), -1);
  EXPECT_EQ(file_remove(name("D.DBC").c_str()), -1);
  EXPECT_TRUE(fs::is_directory(dir_ / "D.DBC"));
}

TEST_F(PlatformTest, CreatingNewNeverReplacesAnything) {
  spit(dir_ / "T.DBC", "someone else's file");
  EXPECT_EQ(file_open(name("T.DBC").c_str(), kCreateNew), -1);
  EXPECT_EQ(slurp(dir_ / "T.DBC"), "someone else's file");
  fs::create_directory(dir_ / "D.DBC");
  EXPECT_EQ(file_open(name("D.DBC").c_str(), kCreateNew), -1);

  const std::int16_t s = file_open(name("N.DBC").c_str(), kCreateNew);
  ASSERT_GE(s, kFirstFileSlot);
  EXPECT_EQ(file_write(s, "\n", 1), 1);
  EXPECT_EQ(file_close(s), 0);
  EXPECT_EQ(slurp(dir_ / "N.DBC"), "\n");
  EXPECT_EQ(file_open_count(), kFirstFileSlot);
}

TEST_F(PlatformTest, DirectoriesAreNoFiles) {
  fs::create_directory(dir_ / "T.DBF");
  for (const std::uint16_t mode : {kRead, kUpdate, kWrite}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(file_open(name("T.DBF").c_str(), mode), -1);
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "T.DBF"));
  EXPECT_EQ(file_open_count(), kFirstFileSlot);
}

TEST_F(PlatformTest, NamesAsMsDosUsersTypeThem) {
  fs::create_directory(dir_ / "data");
  spit(dir_ / "data" / "cust.dbf", "table");
  // '\' between directories, other letter case, an absolute name with its
  // drive on Windows: all name the same file.
  const std::string base = dir_.string();
  for (const std::string& given :
       {base + "\\data\\cust.dbf", base + "/DATA/CUST.DBF", base + "\\Data/Cust.Dbf",
        fs::absolute(dir_).string() + "/data/cust.dbf"}) {
    SCOPED_TRACE(given);
    EXPECT_TRUE(path_exists_any_case(given.c_str()));
    const std::int16_t s = file_open(given.c_str(), kRead);
    ASSERT_GE(s, kFirstFileSlot);
    char got[5] = {};
    EXPECT_EQ(file_read(s, got, 5), 5);
    EXPECT_EQ(std::string(got, 5), "table");
    EXPECT_EQ(file_close(s), 0);
  }
  EXPECT_FALSE(path_exists_any_case((base + "\\data\\cust.dbt").c_str()));

  // The file's own spelling comes back, whatever case it was asked for in.
  const std::string resolved = path_resolve_case((base + "/data/CUST.DBF").c_str());
  EXPECT_EQ(resolved.substr(resolved.size() - 9), "/cust.dbf") << resolved;
  EXPECT_EQ(path_resolve_case((base + "/data/NONE.DBF").c_str()), base + "/data/NONE.DBF");
}

// Names are the same file when a lookup finds one file under both, or when
// neither finds anything and they differ only in letter case. Two files whose
// names differ only in case (a case-sensitive file system) are two files.
TEST_F(PlatformTest, SameFileWhateverTheSpelling) {
  spit(dir_ / "cust.dbf", "table");
  const auto same = [this](const char* a, const char* b) {
    return path_same_file(name(a).c_str(), name(b).c_str());
  };
  EXPECT_TRUE(same("CUST.DBF", "cust.dbf"));
  EXPECT_TRUE(same("Cust.Dbf", "CUST.dbf"));
  EXPECT_TRUE(same("CUST.DBC", "cust.dbc"));  // neither exists
  EXPECT_FALSE(same("CUST.DBC", "cust.dbj"));
  EXPECT_FALSE(same("CUST.DBF", "cust.dbc"));
  spit(dir_ / "T.DBF", "one");
  spit(dir_ / "t.dbf", "two");
  if (fs::equivalent(dir_ / "T.DBF", dir_ / "t.dbf")) {
    EXPECT_TRUE(same("T.DBF", "t.dbf"));  // a file system that ignores letter case
  } else {
    EXPECT_FALSE(same("T.DBF", "t.dbf"));
  }
}

TEST_F(PlatformTest, IdentitySurvivesARenameAndLinksAreCounted) {
  spit(dir_ / "T.DBC", "new memo file");
  FileIdentity before;
  ASSERT_TRUE(path_identity(name("T.DBC").c_str(), &before));
  EXPECT_FALSE(path_is_linked(name("T.DBC").c_str()));
  spit(dir_ / "T.DBT", "old memo file");
  EXPECT_FALSE(path_has_identity(name("T.DBT").c_str(), before));
  ASSERT_EQ(file_replace(name("T.DBC").c_str(), name("T.DBT").c_str()), 0);
  EXPECT_TRUE(path_has_identity(name("T.DBT").c_str(), before));
  EXPECT_FALSE(path_identity(name("T.DBC").c_str(), &before));
  EXPECT_EQ(path_entry_kind(name("T.DBT").c_str()), EntryKind::kRegular);
  EXPECT_EQ(path_entry_kind(name("T.DBC").c_str()), EntryKind::kMissing);
  EXPECT_EQ(path_entry_kind(dir_.string().c_str()), EntryKind::kDirectory);
}

// A save that sets the file's data time back still moves the time of the
// last change of the file itself, which tells it.
TEST_F(PlatformTest, AStampShowsASaveWhoseTimeWasSetBack) {
  spit(dir_ / "T.DBF", "the table");
  FileStamp before;
  ASSERT_TRUE(path_stamp(name("t.dbf").c_str(), &before));
  EXPECT_EQ(before.size, 9u);
  const auto when = fs::last_write_time(dir_ / "T.DBF");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  spit(dir_ / "T.DBF", "THE table");
  fs::last_write_time(dir_ / "T.DBF", when);
  FileStamp after;
  ASSERT_TRUE(path_stamp(name("T.DBF").c_str(), &after));
  EXPECT_EQ(after.size, before.size);
#ifndef _WIN32
  // (Windows' C library sets the data time back in whole seconds only.)
  EXPECT_EQ(after.modified, before.modified);
#endif
  EXPECT_NE(after.changed, before.changed);
  EXPECT_FALSE(after == before);
  EXPECT_FALSE(path_stamp(name("NONE.DBF").c_str(), &after));
}

// A file without any write bit is not to be written, whoever runs the
// program (a process that may write anything included).
TEST_F(PlatformTest, AFileWithoutWriteBitsIsNotWritable) {
  spit(dir_ / "T.DBT", "memo");
  EXPECT_TRUE(path_is_writable(name("t.dbt").c_str()));
  fs::permissions(dir_ / "T.DBT",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_FALSE(path_is_writable(name("T.DBT").c_str()));
  EXPECT_FALSE(path_is_writable(name("NONE.DBT").c_str()));
  fs::permissions(dir_ / "T.DBT", fs::perms::owner_write, fs::perm_options::add);
  EXPECT_TRUE(path_is_writable(name("T.DBT").c_str()));
}

#ifndef _WIN32
// Names that differ only in letter case are two files on a POSIX file system.
TEST_F(PlatformTest, ATwinInAnotherLetterCaseIsSeen) {
  spit(dir_ / "T.DBF", "one");
  EXPECT_FALSE(path_has_case_twin(name("T.DBF").c_str()));
  spit(dir_ / "t.dbf", "two");
  EXPECT_TRUE(path_has_case_twin(name("T.DBF").c_str()));
  EXPECT_TRUE(path_has_case_twin(name("t.dbf").c_str()));
  EXPECT_TRUE(path_exists_exactly(name("t.dbf").c_str()));
  EXPECT_FALSE(path_exists_exactly(name("T.dbf").c_str()));
}
#endif

// A folder's entries by their stored names, each as what it is once links
// are followed; a folder found in other letter case, with '\\'.
TEST_F(PlatformTest, FolderEntriesAreWhatTheirNamesReach) {
  fs::create_directories(dir_ / "DATA" / "SUB");
  spit(dir_ / "DATA" / "cust.dbf", "table");
  fs::create_directory(dir_ / "DATA" / "X.DBF");
  std::map<std::string, EntryKind> want{{"cust.dbf", EntryKind::kRegular},
                                        {"X.DBF", EntryKind::kDirectory},
                                        {"SUB", EntryKind::kDirectory}};
#ifndef _WIN32
  fs::create_symlink("cust.dbf", dir_ / "DATA" / "LINK.DBF");
  fs::create_symlink("SUB", dir_ / "DATA" / "DIRLINK.DBF");
  fs::create_symlink("NONE", dir_ / "DATA" / "DANGLING.DBF");
  ASSERT_EQ(::mkfifo((dir_ / "DATA" / "P.DBF").string().c_str(), 0644), 0);
  want.insert({{"LINK.DBF", EntryKind::kRegular},
               {"DIRLINK.DBF", EntryKind::kDirectory},
               {"DANGLING.DBF", EntryKind::kMissing},
               {"P.DBF", EntryKind::kOther}});
  EXPECT_EQ(path_target_kind(name("DATA/LINK.DBF").c_str()), EntryKind::kRegular);
  EXPECT_EQ(path_entry_kind(name("DATA/LINK.DBF").c_str()), EntryKind::kLink);
#endif
  std::vector<DirEntry> entries;
  ASSERT_TRUE(dir_read_entries((dir_.string() + "\\data").c_str(), &entries));
  std::map<std::string, EntryKind> got;
  for (const DirEntry& e : entries) got[e.name] = e.kind;
  EXPECT_EQ(got, want);
  EXPECT_FALSE(dir_read_entries(name("DATA/cust.dbf").c_str(), &entries));
  EXPECT_FALSE(dir_read_entries(name("NONE").c_str(), &entries));

  EXPECT_EQ(path_target_kind(name("data").c_str()), EntryKind::kDirectory);
  EXPECT_EQ(path_target_kind(name("DATA/NONE").c_str()), EntryKind::kMissing);
  FileIdentity folder;
  FileIdentity again;
  ASSERT_TRUE(path_target_identity(name("DATA").c_str(), &folder));
  ASSERT_TRUE(path_target_identity(name("data/SUB/..").c_str(), &again));
  EXPECT_EQ(folder.device, again.device);
  EXPECT_EQ(folder.inode, again.inode);
  ASSERT_TRUE(path_target_identity(name("DATA/SUB").c_str(), &again));
  EXPECT_NE(folder.inode, again.inode);
}

TEST_F(PlatformTest, ScratchFileReadsBackWhatWasWritten) {
  const std::int16_t s = file_open_scratch();
  ASSERT_GE(s, kFirstFileSlot);
  const auto n = static_cast<std::uint16_t>(kAwkwardBytes.size());
  EXPECT_EQ(file_write(s, kAwkwardBytes.data(), n), n);
  EXPECT_EQ(file_seek(s, 0, 0), 0);
  std::string got(kAwkwardBytes.size(), '?');
  EXPECT_EQ(file_read(s, got.data(), n), n);
  EXPECT_EQ(got, kAwkwardBytes);
  EXPECT_EQ(file_close(s), 0);
}

TEST(Platform, LocalTimeIsToday) {
  const std::tm now = local_time_now();
  EXPECT_GE(now.tm_year, 120);  // 2020 or later
  EXPECT_GE(now.tm_mon, 0);
  EXPECT_LE(now.tm_mon, 11);
  EXPECT_GE(now.tm_mday, 1);
  EXPECT_LE(now.tm_mday, 31);
}

#ifndef _WIN32
// A break while held waits, and ends the process once the hold is over, as it
// would have at once. (Console breaks cannot be sent to a test under wine.)
TEST(PlatformDeathTest, BreakWhileHeldTakesEffectAfterTheHold) {
  EXPECT_EXIT(
      {
        signals_hold(true);
        std::raise(SIGINT);
        std::fputs("held on", stderr);
        signals_hold(false);
        std::fputs(" and went on", stderr);
        std::exit(0);
      },
      testing::KilledBySignal(SIGINT), "^held on$");
}

// A thread started by thread_start never takes a break sent to the process:
// while the main thread holds breaks, the break waits for the hold to end,
// even though the thread was started before the hold and runs all along.
TEST(PlatformDeathTest, StartedThreadLeavesBreaksToTheMainThread) {
  EXPECT_EXIT(
      {
        std::atomic<bool> stop{false};
        std::thread worker = thread_start(
            [](void* flag) {
              while (!static_cast<std::atomic<bool>*>(flag)->load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
            },
            &stop);
        if (!worker.joinable()) std::exit(3);
        signals_hold(true);
        ::kill(::getpid(), SIGINT);
        // Time for the break to reach a thread that would take it.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::fputs("held on", stderr);
        stop = true;
        worker.join();
        signals_hold(false);
        std::fputs(" and went on", stderr);
        std::exit(0);
      },
      testing::KilledBySignal(SIGINT), "^held on$");
}

// A caught break only leaves its note, also one that came while held; the
// process ends by that signal when the program says so, caught or not.
TEST(PlatformDeathTest, CaughtBreakIsNotedAndEndsTheProcessOnlyWhenAsked) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    EXPECT_EXIT(
        {
          breaks_catch(true);
          if (break_pending() != 0) std::exit(3);
          ::kill(::getpid(), signal);
          std::fputs("noted", stderr);
          if (break_pending() != signal) std::exit(4);
          breaks_catch(false);
          if (break_pending() != signal) std::exit(5);
          break_end(break_pending());
        },
        testing::KilledBySignal(signal), "^noted$");
  }
  EXPECT_EXIT(
      {
        breaks_catch(true);
        signals_hold(true);
        std::raise(SIGTERM);
        signals_hold(false);
        std::fputs("noted after the hold", stderr);
        break_end(break_pending());
      },
      testing::KilledBySignal(SIGTERM), "^noted after the hold$");
}

// Breaks that are no longer caught end the process at once again.
TEST(PlatformDeathTest, BreaksLetGoEndTheProcessAtOnce) {
  EXPECT_EXIT(
      {
        breaks_catch(true);
        breaks_catch(false);
        std::raise(SIGHUP);
        std::exit(0);
      },
      testing::KilledBySignal(SIGHUP), "");
}

// A signal that the process was started with ignored (a job started in the
// background by a shell) stays ignored while breaks are caught, and after.
TEST(PlatformDeathTest, AnIgnoredSignalStaysIgnored) {
  EXPECT_EXIT(
      {
        std::signal(SIGINT, SIG_IGN);
        breaks_catch(true);
        std::raise(SIGINT);
        if (break_pending() != 0) std::exit(3);
        breaks_catch(false);
        std::raise(SIGINT);
        std::exit(7);
      },
      testing::ExitedWithCode(7), "");
}
#endif

}  // namespace
