// The trust-on-first-use table: read once, looked up in memory, new keys
// written by a writer thread with the file kept at 0600.
#include "protocol/ssh_known_hosts.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/test_directory.h"

namespace {

namespace fs = std::filesystem;

class KnownHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.path() / "state" / "ssh_known_hosts";
    vc::ssh::set_known_hosts_path(file_.c_str());
  }
  void TearDown() override {
    vc::ssh::wait_for_known_hosts_writes();
    vc::ssh::set_known_hosts_path(nullptr);
  }
  std::string file_text() {
    std::ifstream in(file_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  vindle::testing::TempDirectory dir_{"vindle-known-hosts"};
  fs::path file_;
};

TEST_F(KnownHosts, ReadOnceRememberedInMemoryWrittenOffTheCaller) {
  fs::create_directories(file_.parent_path());
  std::ofstream(file_) << "[a.test]:22 SHA256:AAAA=\n" << "garbage-line\n";
  vc::ssh::load_known_hosts();
  // Changes to the file after loading are not read per lookup.
  std::ofstream(file_, std::ios::app) << "[late.test]:22 SHA256:LATE\n";
  EXPECT_EQ(vc::ssh::known_fingerprint("[a.test]:22"), "AAAA");
  EXPECT_EQ(vc::ssh::known_fingerprint("[late.test]:22"), "");
  EXPECT_EQ(vc::ssh::known_fingerprint("[b.test]:2222"), "");
  ASSERT_TRUE(vc::ssh::remember_fingerprint("[b.test]:2222", "SHA256:BBBB"));
  EXPECT_EQ(vc::ssh::known_fingerprint("[b.test]:2222"), "BBBB");  // at once, before the write
  vc::ssh::wait_for_known_hosts_writes();
  EXPECT_NE(file_text().find("[b.test]:2222 SHA256:BBBB\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A reload reads what was written.
  vc::ssh::load_known_hosts();
  EXPECT_EQ(vc::ssh::known_fingerprint("[late.test]:22"), "LATE");
}

TEST_F(KnownHosts, FolderMadeOnLoadAndAnUnwritableFileRefusesNewKeys) {
  vc::ssh::load_known_hosts();
  EXPECT_TRUE(fs::is_directory(file_.parent_path()));
  // A link in place of the file is not followed, so nothing can be stored.
  fs::remove(file_);
  fs::create_symlink(dir_.path() / "elsewhere", file_);
  vc::ssh::load_known_hosts();
  EXPECT_FALSE(vc::ssh::remember_fingerprint("[c.test]:22", "SHA256:CCCC"));
  EXPECT_EQ(vc::ssh::known_fingerprint("[c.test]:22"), "");
  EXPECT_FALSE(fs::exists(dir_.path() / "elsewhere"));
}

}  // namespace
