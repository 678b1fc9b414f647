#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <fstream>
#include <sstream>
#include <vector>
#include <string>

#include "storage/credential_store.h"
#include "storage/file_logger.h"
#include "storage/server_repository.h"
#include "storage/settings_store.h"
#include "storage/shared_directory.h"
#include "support/process_role.h"
#include "support/system_log.h"
#include "testing/child_process.h"
#include "testing/fake_clock.h"
#include "testing/stored_server.h"

namespace vindle::storage::testing {

// A Shadowsocks server as a test stores it, with `password` (none, empty or a
// text) for the credential file to keep.
inline ProxyServer shadowsocksServer(std::string name, std::string host, std::optional<std::string> password,
                                     std::int64_t port = 8388) {
  ProxyServer s = vindle::testing::storedServer(std::move(name), std::move(host), port, ProxyProtocol::shadowsocks);
  s.method = "aes-256-gcm";
  s.password = std::move(password);
  return s;
}

// A fresh shared directory per test (through VINDLE_PROXY_INSTALL_DIRECTORY),
// a private settings suite, and the application role unless a test switches.
class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setSystemLogEnabled(false);
    char pattern[] = "/tmp/vindle-storage-XXXXXX";
    root_ = ::mkdtemp(pattern);
    shared_ = root_ / "shared";
    ::setenv("VINDLE_PROXY_INSTALL_DIRECTORY", shared_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    std::filesystem::create_directories(root_ / "run");
    SystemExtensionContainer::resetForTesting();
    setProcessRole(ProcessRole::application);
    SystemExtensionContainer::directoryURL();  // fixed before any test switches to the helper role
    FileLogger::shared().resetLocationForTesting();
  }
  void TearDown() override {
    setProcessRole(ProcessRole::application);
    // A test may have left the directory worked out as the machine's default
    // (the default itself, or the helper's): whatever the program writes
    // after it, up to its exit, goes to the test's own folder, never to
    // /var/lib/vindleproxy.
    ::setenv("VINDLE_PROXY_INSTALL_DIRECTORY", shared_.c_str(), 1);
    SystemExtensionContainer::resetForTesting();
    SystemExtensionContainer::directoryURL();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    leftovers().push_back(root_);
  }

  // The shared directory stays named in the environment after a test, so a
  // later test of the same program that asks for it makes it again: every
  // test's directory is removed once more when the program ends.
  struct Leftovers : std::vector<std::filesystem::path> {
    ~Leftovers() {
      std::error_code ignored;
      for (const auto& path : *this) std::filesystem::remove_all(path, ignored);
    }
  };
  static Leftovers& leftovers() {
    static Leftovers paths;
    return paths;
  }

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& shared() const { return shared_; }
  std::filesystem::path suiteFile() const { return root_ / "config" / "suite.plist"; }

  static std::string read(const std::filesystem::path& p) { return vindle::testing::readFile(p); }
  static void write(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  static mode_t modeOf(const std::filesystem::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
  // Runs `child(i)` for i below `count`, each in a process forked for it that
  // ends with code 0 when `child` returns, and waits for them all: a failed
  // fork, or a child that did not exit with 0, is a fatal failure.
  template <class Child>
  static void forkEachAndWait(int count, Child&& child) {
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        child(i);
        ::_exit(0);
      }
      children.push_back(pid);
    }
    for (pid_t pid : children) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
  }

 private:
  std::filesystem::path root_;
  std::filesystem::path shared_;
};

// A StorageTest with the settings suite open as the application opens it,
// closed before the shared directory goes.
class SuiteStoreTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    store = std::make_unique<AppGroupStore>("group.test", std::nullopt, suiteFile());
  }
  void TearDown() override {
    store.reset();
    StorageTest::TearDown();
  }

  std::unique_ptr<AppGroupStore> store;
};

// The settings suite and a server repository over it, on a fake clock.
class ServerStoreTest : public SuiteStoreTest {
 protected:
  void SetUp() override {
    SuiteStoreTest::SetUp();
    repository = std::make_unique<ServerRepository>(*store, keychain, nullptr, clock);
  }
  void TearDown() override {
    repository.reset();
    SuiteStoreTest::TearDown();
  }

  vindle::testing::FakeClock clock;
  KeychainStore keychain{"com.tassowe.vindleproxy", std::nullopt};
  std::unique_ptr<ServerRepository> repository;
};

}  // namespace vindle::storage::testing
