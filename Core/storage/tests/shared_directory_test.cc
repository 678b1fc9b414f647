#include <sys/stat.h>
#include <unistd.h>

#include "storage/shared_directory.h"
#include "storage_fixture.h"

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

}  // namespace
}  // namespace vindle::storage
