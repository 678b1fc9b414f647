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

class KnownHostsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.path() / "state" / "ssh_known_hosts";
    hosts_.set_path(file_.c_str());
  }
  void TearDown() override {
    hosts_.wait_for_writes();
  }
  std::string file_text() {
    std::ifstream in(file_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  vindle::testing::TempDirectory dir_{"vindle-known-hosts"};
  fs::path file_;
  vc::ssh::KnownHosts hosts_;
};

TEST_F(KnownHostsFile, ReadOnceRememberedInMemoryWrittenOffTheCaller) {
  fs::create_directories(file_.parent_path());
  std::ofstream(file_) << "[a.test]:22 SHA256:AAAA=\n" << "garbage-line\n";
  hosts_.load();
  // Changes to the file after loading are not read per lookup.
  std::ofstream(file_, std::ios::app) << "[late.test]:22 SHA256:LATE\n";
  EXPECT_EQ(hosts_.fingerprint("[a.test]:22"), "AAAA");
  EXPECT_EQ(hosts_.fingerprint("[late.test]:22"), "");
  EXPECT_EQ(hosts_.fingerprint("[b.test]:2222"), "");
  ASSERT_TRUE(hosts_.remember("[b.test]:2222", "SHA256:BBBB"));
  EXPECT_EQ(hosts_.fingerprint("[b.test]:2222"), "BBBB");  // at once, before the write
  hosts_.wait_for_writes();
  EXPECT_NE(file_text().find("[b.test]:2222 SHA256:BBBB\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A reload reads what was written.
  hosts_.load();
  EXPECT_EQ(hosts_.fingerprint("[late.test]:22"), "LATE");
}

TEST_F(KnownHostsFile, FolderMadeOnLoadAndAnUnwritableFileRefusesNewKeys) {
  hosts_.load();
  EXPECT_TRUE(fs::is_directory(file_.parent_path()));
  // A link in place of the file is not followed, so nothing can be stored.
  fs::remove(file_);
  fs::create_symlink(dir_.path() / "elsewhere", file_);
  hosts_.load();
  EXPECT_FALSE(hosts_.remember("[c.test]:22", "SHA256:CCCC"));
  EXPECT_EQ(hosts_.fingerprint("[c.test]:22"), "");
  EXPECT_FALSE(fs::exists(dir_.path() / "elsewhere"));
}

}  // namespace
