#include "support/files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/child_process.h"

namespace vindle {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vindle-files-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(FilesTest, AtomicWriteReplacesAndSetsMode) {
  fs::path p = dir_ / "a.json";
  ASSERT_FALSE(writeFileAtomically(p, "old", {.mode = 0600}));
  ASSERT_FALSE(writeFileAtomically(p, "new content", {.mode = 0640}));
  std::error_code ec;
  EXPECT_EQ(readFileNoFollow(p, ec), "new content");
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);  // no temp left
}

TEST_F(FilesTest, SetAsideCopiesMadeInOneSecondKeepTheirOwnNames) {
  fs::path p = dir_ / "list.json";
  std::set<fs::path> names;
  for (const char* content : {"first", "second", "third"}) {
    ASSERT_FALSE(writeFileAtomically(p, content, {.mode = 0600}));
    auto aside = moveAsideUnreadable(p);
    ASSERT_TRUE(aside);
    EXPECT_TRUE(aside->filename().string().starts_with("list.json.unreadable-"));
    names.insert(*aside);
  }
  EXPECT_EQ(names.size(), 3u);
  std::set<std::string> contents;
  std::error_code ec;
  for (const auto& name : names) contents.insert(readFileNoFollow(name, ec).value_or(""));
  EXPECT_EQ(contents, (std::set<std::string>{"first", "second", "third"}));
  EXPECT_FALSE(fs::exists(p));
}

TEST_F(FilesTest, CrashBetweenWriteAndRenameLeavesOldFileWhole) {
  fs::path p = dir_ / "servers.json";
  std::string old(100000, 'o');
  ASSERT_FALSE(writeFileAtomically(p, old));
  auto child = vindle::testing::runInChild([&](int) {
    testing_hooks::beforeAtomicRename = [](const fs::path&) { ::_exit(42); };
    (void)writeFileAtomically(p, std::string(200000, 'n'));
  });
  ASSERT_EQ(child.exitCode, 42);  // the crash hook ran
  std::error_code ec;
  EXPECT_EQ(readFileNoFollow(p, ec), old);
}

TEST_F(FilesTest, FailedWriteLeavesTargetAndNoTemp) {
  fs::path p = dir_ / "missing-dir" / "x";
  EXPECT_TRUE(writeFileAtomically(p, "data"));
  EXPECT_FALSE(fs::exists(p));
}

TEST_F(FilesTest, NoFollowRefusesSymlinks) {
  fs::path target = dir_ / "target";
  ASSERT_FALSE(writeFileAtomically(target, "secret"));
  fs::create_symlink(target, dir_ / "link");
  std::error_code ec;
  EXPECT_FALSE(readFileNoFollow(dir_ / "link", ec));
  EXPECT_EQ(ec.value(), ELOOP);
  EXPECT_FALSE(openNoFollow(dir_ / "link", O_WRONLY | O_TRUNC, 0, ec));
  EXPECT_EQ(readFileNoFollow(target, ec), "secret");
  EXPECT_FALSE(readFileNoFollow(dir_ / "absent", ec));
  EXPECT_EQ(ec.value(), ENOENT);
  EXPECT_FALSE(readFileNoFollow(dir_, ec));  // a directory is not a file
}

TEST_F(FilesTest, FileLockSerialisesReadModifyWrite) {
  // Two threads and a child process increment one counter file under the lock.
  fs::path counter = dir_ / "counter";
  ASSERT_FALSE(writeFileAtomically(counter, "0"));
  auto bump = [&](int times) {
    for (int i = 0; i < times; ++i) {
      FileLock lock = FileLock::acquire(lockPathFor(counter));
      ASSERT_TRUE(lock.held());
      std::error_code ec;
      int value = std::stoi(*readFileNoFollow(counter, ec));
      ASSERT_FALSE(writeFileAtomically(counter, std::to_string(value + 1), {.sync = false}));
    }
  };
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bump(200);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  std::thread a(bump, 200), b(bump, 200);
  a.join();
  b.join();
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::error_code ec;
  EXPECT_EQ(readFileNoFollow(counter, ec), "600");
}

}  // namespace
}  // namespace vindle
