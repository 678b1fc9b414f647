#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "storage/shared_directory.h"
#include "storage_fixture.h"
#include "testing/child_process.h"
#include "testing/throwaway_user.h"

namespace vindle::storage {
namespace {

namespace fs = std::filesystem;
using testing::StorageTest;
using SharedDirectoryTest = StorageTest;

TEST_F(SharedDirectoryTest, EmptyOverrideMeansTheDefaultDirectory) {
  ::setenv("VINDLE_PROXY_INSTALL_DIRECTORY", "", 1);
  SystemExtensionContainer::resetForTesting();
  EXPECT_EQ(SystemExtensionContainer::directoryURL(), fs::path("/var/lib/vindleproxy"));
}

TEST_F(SharedDirectoryTest, DirectoryIsWorkedOutOnceAndTheHelperSetsItsOwn) {
  ::setenv("VINDLE_PROXY_INSTALL_DIRECTORY", "/elsewhere", 1);
  EXPECT_EQ(SystemExtensionContainer::directoryURL(), shared());
  SystemExtensionContainer::setHelperDirectory(root() / "helper");
  EXPECT_EQ(SystemExtensionContainer::directoryURL(), root() / "helper");
}

TEST_F(SharedDirectoryTest, HelperIgnoresTheEnvironment) {
  SystemExtensionContainer::resetForTesting();
  setProcessRole(ProcessRole::tunnelHelper);
  EXPECT_EQ(SystemExtensionContainer::directoryURL(), fs::path("/var/lib/vindleproxy"));
  SystemExtensionContainer::setHelperDirectory(root() / "configured");
  EXPECT_EQ(SystemExtensionContainer::directoryURL(), root() / "configured");
}

TEST_F(SharedDirectoryTest, EnsureDirectoryCreatesParentsAndRepairsTheMode) {
  ::setenv("VINDLE_PROXY_INSTALL_DIRECTORY", (root() / "a" / "b" / "c").c_str(), 1);
  SystemExtensionContainer::resetForTesting();
  auto dir = SystemExtensionContainer::ensureDirectory();
  ASSERT_TRUE(dir);
  EXPECT_TRUE(fs::is_directory(*dir));
  EXPECT_EQ(modeOf(*dir), 02770u);
  ::chmod(dir->c_str(), 0755);
  SystemExtensionContainer::ensureDirectory();
  EXPECT_EQ(modeOf(*dir), 02770u);
}

TEST_F(SharedDirectoryTest, FixPermissionsOnlyInTheHelper) {
  auto dir = *SystemExtensionContainer::ensureDirectory();
  write(dir / "x.json", "{}");
  ::chmod((dir / "x.json").c_str(), 0644);
  EXPECT_FALSE(SystemExtensionContainer::fixPermissions(dir / "x.json"));
  EXPECT_EQ(modeOf(dir / "x.json"), 0644u);

  setProcessRole(ProcessRole::tunnelHelper);
  EXPECT_TRUE(SystemExtensionContainer::fixPermissions(dir / "x.json"));
  EXPECT_EQ(modeOf(dir / "x.json"), 0660u);
  EXPECT_FALSE(SystemExtensionContainer::fixPermissions(dir / "missing"));
  write(dir / "credentials.plist", "");
  ::chmod((dir / "credentials.plist").c_str(), 0600);
  EXPECT_FALSE(SystemExtensionContainer::fixPermissions(dir / "credentials.plist"));
  EXPECT_EQ(modeOf(dir / "credentials.plist"), 0600u);
}

TEST_F(SharedDirectoryTest, NormalizeWalksWithoutFollowingLinks) {
  auto dir = *SystemExtensionContainer::ensureDirectory();
  write(dir / ".hidden", "h");
  write(dir / "nested" / "inner.txt", "i");
  write(dir / "credentials.plist", "c");
  ::chmod((dir / "credentials.plist").c_str(), 0600);
  ::chmod((dir / "nested").c_str(), 0700);
  // A link planted in the directory must not carry the repair outside it.
  write(root() / "outside.txt", "o");
  ::chmod((root() / "outside.txt").c_str(), 0600);
  fs::create_symlink(root() / "outside.txt", dir / "link");
  // Neither may a hard link to someone else's file.
  write(root() / "other.txt", "o");
  ::chmod((root() / "other.txt").c_str(), 0600);
  ::link((root() / "other.txt").c_str(), (dir / "hard").c_str());

  setProcessRole(ProcessRole::tunnelHelper);
  SystemExtensionContainer::normalizePermissions(dir);
  EXPECT_EQ(modeOf(dir / ".hidden"), 0660u);
  EXPECT_EQ(modeOf(dir / "nested"), 02770u);
  EXPECT_EQ(modeOf(dir / "nested" / "inner.txt"), 0660u);
  EXPECT_EQ(modeOf(dir / "credentials.plist"), 0600u);
  EXPECT_EQ(modeOf(root() / "outside.txt"), 0600u);
  EXPECT_EQ(modeOf(root() / "other.txt"), 0600u);
}

// A member of the directory's group swaps a folder for a link to a root-owned
// folder elsewhere while root repairs the tree: nothing outside may change.
TEST_F(SharedDirectoryTest, NormalizeCannotBeLedOutsideByAFolderSwappedForALink) {
  vindle::testing::ThrowawayUser member;
  if (!member.ready()) GTEST_SKIP() << member.skipReason();
  fs::permissions(root(), fs::perms(0755));
  auto dir = *SystemExtensionContainer::ensureDirectory();
  ASSERT_EQ(::chown(dir.c_str(), 0, member.gid()), 0);
  ::chmod(dir.c_str(), 02770);
  // Root's folder outside the tree, with files the repair would widen.
  fs::path victim = root() / "victim";
  for (int i = 0; i < 64; ++i) write(victim / ("secret" + std::to_string(i)), "s");
  for (const auto& entry : fs::directory_iterator(victim)) ::chmod(entry.path().c_str(), 0600);
  ::chmod(victim.c_str(), 0700);
  // Many root-owned items in the tree keep the walk busy.
  for (int i = 0; i < 64; ++i) write(dir / "sub" / ("item" + std::to_string(i)), "i");
  ::chown((dir / "sub").c_str(), member.uid(), member.gid());

  pid_t attacker = ::fork();
  if (attacker == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (!member.become()) ::_exit(3);
    // `mv sub sub.real; ln -s VICTIM sub` and back, done as fast as it can
    // be: one atomic exchange of the folder and a link to the victim.
    std::string sub = (dir / "sub").string(), swap = (dir / "swap").string();
    if (::symlink(victim.c_str(), swap.c_str()) != 0) ::_exit(4);
    for (;;) ::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE);
  }
  ASSERT_GT(attacker, 0);
  setProcessRole(ProcessRole::tunnelHelper);
  for (int attempt = 0; attempt < 20; ++attempt) SystemExtensionContainer::normalizePermissions(dir);
  ::kill(attacker, SIGKILL);
  ::waitpid(attacker, nullptr, 0);

  for (const auto& entry : fs::directory_iterator(victim)) {
    struct stat info {};
    ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << entry.path();
    EXPECT_EQ(info.st_gid, 0u) << entry.path();
  }
  EXPECT_EQ(modeOf(victim), 0700u);
}

TEST_F(SharedDirectoryTest, MigrationCopiesOnlyWhatIsMissingUntilTheMarkerExists) {
  auto dir = *SystemExtensionContainer::ensureDirectory();
  fs::path old = root() / "old";
  write(old / "a.json", "new-a");
  write(old / ".hidden", "x");
  write(old / "Profiles" / "p.yaml", "p");
  write(dir / "a.json", "kept");
  write(old / "b.json", "b");
  SystemExtensionContainer::migrateFromDirectory(old);
  EXPECT_EQ(read(dir / "a.json"), "kept");
  EXPECT_EQ(read(dir / "b.json"), "b");
  EXPECT_FALSE(fs::exists(dir / ".hidden"));
  EXPECT_EQ(modeOf(dir / "Profiles"), 02770u);
  EXPECT_EQ(modeOf(dir / "b.json"), 0660u);

  write(dir / "proxy-servers.json", "[]");
  write(old / "c.json", "c");
  SystemExtensionContainer::migrateFromDirectory(old);
  EXPECT_FALSE(fs::exists(dir / "c.json"));

  fs::remove(dir / "proxy-servers.json");
  setProcessRole(ProcessRole::tunnelHelper);
  SystemExtensionContainer::migrateFromDirectory(old);
  EXPECT_FALSE(fs::exists(dir / "c.json"));
}

// Every kind keeps its data through its stored form; anything else (cut
// short, a kind of a newer build, data out of range) is no problem at all.
TEST(SharedDirectoryProblemTest, StoredFormReadsBack) {
  using Kind = SharedDirectoryProblem::Kind;
  int kinds = 0;
  for (; !SharedDirectoryProblem::kindName(static_cast<Kind>(kinds)).empty(); ++kinds) {
    SharedDirectoryProblem problem{.kind = static_cast<Kind>(kinds),
                                   .directory = "/srv/shared \"x\"",
                                   .user = "alice",
                                   .error = 13};
    if (problem.kind == Kind::fileSystemFull) {
      problem.roomBytes = 123456789012ULL;
      problem.noInodeLeft = true;
    } else if (problem.kind != Kind::missing && problem.kind != Kind::notADirectory) {
      problem.owner = "root";
      problem.group = "1234";
      problem.mode = 02750;
    }
    EXPECT_EQ(SharedDirectoryProblem::fromStored(problem.stored()), problem) << problem.stored();
  }
  EXPECT_EQ(kinds, 7);
  for (const char* text : {"", "{", "[]", R"({"kind":"missing"})", R"({"kind":"later","directory":"/x"})",
                           R"({"kind":"notOpen","directory":"/x","mode":65536})",
                           R"({"kind":"fileSystemFull","directory":"/x","room":-1})", "the shared directory is full"}) {
    EXPECT_FALSE(SharedDirectoryProblem::fromStored(text)) << text;
  }
}

// What a user who is not root meets, found as that user (a forked child):
// each case lays out the directory, then the kind found with its data.
TEST_F(SharedDirectoryTest, TheProblemAUserMeetsIsFoundWithItsData) {
  vindle::testing::ThrowawayUser user;
  if (!user.ready()) GTEST_SKIP() << user.skipReason();
  fs::permissions(root(), fs::perms(0755));
  struct Case {
    const char* name;
    std::function<fs::path()> layOut;
    const char* found;  // "kind owner group mode", or "none"
  } cases[] = {
      {"missing, and not to be made under root's folder",
       [&] {
         fs::create_directories(root() / "locked");
         ::chmod((root() / "locked").c_str(), 0755);
         return root() / "locked" / "shared";
       },
       "missing"},
      {"a file in its place",
       [&] {
         write(root() / "file", "x");
         ::chmod((root() / "file").c_str(), 0644);
         return root() / "file";
       },
       "notADirectory"},
      {"root's alone",
       [&] {
         fs::create_directories(root() / "closed");
         ::chmod((root() / "closed").c_str(), 02770);
         return root() / "closed";
       },
       "notInSharedGroup root root 2770"},
      {"open to everyone",
       [&] {
         fs::create_directories(root() / "open");
         ::chmod((root() / "open").c_str(), 0777);
         return root() / "open";
       },
       "none"},
  };
  for (const Case& c : cases) {
    fs::path directory = c.layOut();
    vindle::testing::ChildReport report = vindle::testing::runInChild([&](int out) {
      if (!user.become()) ::_exit(3);
      ::setenv("VINDLE_PROXY_INSTALL_DIRECTORY", directory.c_str(), 1);
      SystemExtensionContainer::resetForTesting();
      auto problem = SystemExtensionContainer::accessProblem();
      std::string said = "none";
      if (problem) {
        said = std::string(SharedDirectoryProblem::kindName(problem->kind));
        if (!problem->owner.empty()) {
          char mode[8];
          std::snprintf(mode, sizeof mode, "%04o", problem->mode);
          said += " " + problem->owner + " " + problem->group + " " + mode;
        }
        said += "|" + problem->directory + "|" + problem->user;
      }
      (void)!::write(out, said.data(), said.size());
    });
    ASSERT_EQ(report.exitCode, 0) << c.name;
    std::string expected = c.found;
    if (expected != "none") expected += "|" + directory.string() + "|" + user.name();
    EXPECT_EQ(report.said, expected) << c.name;
  }
}

}  // namespace
}  // namespace vindle::storage
