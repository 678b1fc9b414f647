#include "storage/icloud_store.h"

#include <sodium.h>

#include <thread>

#include "storage_fixture.h"
#include "testing/fake_clock.h"
#include "testing/file_size_cap.h"
#include "testing/manual_executor.h"

namespace vindle::storage {
namespace {

using namespace std::chrono_literals;
using testing::SuiteStoreTest;

ProxyServer server(const std::string& name, std::optional<std::string> password) {
  return testing::shadowsocksServer(name, "h.example.com", std::move(password));
}

class ICloudStoreTest : public SuiteStoreTest {
 protected:
  void SetUp() override {
    SuiteStoreTest::SetUp();
    folder = root() / "sync";
    std::filesystem::create_directories(folder);
    servers = std::make_unique<ServerRepository>(*store, keychain, nullptr, clock);
    configs = std::make_unique<ConfigRepository>(*store, clock);
    sync = std::make_unique<ICloudStore>(*store, *servers, *configs, keychain, executor, executor, clock);
    sync->setSealCost({crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN});
    sync->setSyncFolder(folder);
  }
  void TearDown() override {
    sync.reset();
    configs.reset();
    servers.reset();
    SuiteStoreTest::TearDown();
  }
  std::filesystem::path snapshotFile() const { return folder / "VindleProxy_Snapshot"; }

  vindle::testing::FakeClock clock;
  vindle::testing::ManualExecutor executor{clock};
  KeychainStore keychain{"com.tassowe.vindleproxy", std::nullopt};
  std::filesystem::path folder;
  std::unique_ptr<ServerRepository> servers;
  std::unique_ptr<ConfigRepository> configs;
  std::unique_ptr<ICloudStore> sync;
};

TEST_F(ICloudStoreTest, BurstOfSavesGivesOnePushAfterTheLastSave) {
  sync->setSyncEnabled(true);
  auto s = server("a", "pw");
  for (int i = 0; i < 5; ++i) {
    s.name = "a" + std::to_string(i);
    servers->saveServer(s);
    executor.advance(200ms);
  }
  executor.advance(1299ms);  // 1.499 s after the last save
  EXPECT_FALSE(std::filesystem::exists(snapshotFile()));
  executor.advance(1ms);
  ASSERT_TRUE(std::filesystem::exists(snapshotFile()));
  EXPECT_EQ(modeOf(snapshotFile()), 0600u);
  EXPECT_NE(read(snapshotFile()).find("\"a4\""), std::string::npos);
  EXPECT_TRUE(sync->lastSync());

  std::filesystem::remove(snapshotFile());
  executor.advance(10s);
  EXPECT_FALSE(std::filesystem::exists(snapshotFile()));  // exactly one push
}

TEST_F(ICloudStoreTest, NothingIsScheduledWhileSyncIsOffOrSwitchedOffBeforeThePush) {
  servers->saveServer(server("off", "pw"));
  executor.advance(5s);
  EXPECT_EQ(executor.pendingTimers(), 0u);
  EXPECT_FALSE(std::filesystem::exists(snapshotFile()));

  sync->setSyncEnabled(true);
  servers->saveServer(server("soon off", "pw"));
  executor.advance(500ms);
  sync->setSyncEnabled(false);
  executor.advance(5s);
  EXPECT_FALSE(std::filesystem::exists(snapshotFile()));
}

TEST_F(ICloudStoreTest, SizeLimitIsNineHundredThousandBytes) {
  auto s = server("", std::nullopt);
  servers->replaceAllServers({s});
  size_t base = sync->encodeSnapshot(sync->makeSnapshot()).size();
  // The fake clock keeps updatedAt, and so the rest of the text, fixed.
  s.name = std::string(900000 - base, 'n');
  servers->replaceAllServers({s});
  EXPECT_NO_THROW(sync->push());
  EXPECT_EQ(std::filesystem::file_size(snapshotFile()), 900000u);

  s.name.push_back('n');
  servers->replaceAllServers({s});
  try {
    sync->push();
    FAIL() << "pushed";
  } catch (const ICloudStore::Error& e) {
    EXPECT_EQ(e.code(), 1);
    EXPECT_STREQ(e.what(), "Library too large for iCloud key-value sync (878 KB).");
  }
  EXPECT_EQ(std::filesystem::file_size(snapshotFile()), 900000u);  // the previous copy stays
}

TEST_F(ICloudStoreTest, PasswordsTravelOnlySealed) {
  auto s = server("a", "secret-password");
  servers->replaceAllServers({s});

  // Without a passphrase the password is left out, and a pull keeps the local one.
  sync->push();
  EXPECT_EQ(read(snapshotFile()).find("secret-password"), std::string::npos);
  s.password = "changed-locally";
  servers->replaceAllServers({s});
  sync->pull();
  EXPECT_EQ(servers->servers().at(0).password, "changed-locally");

  // With one it is sealed and opens on pull.
  sync->setSyncPassphrase("correct horse");
  sync->push();
  std::string text = read(snapshotFile());
  EXPECT_EQ(text.find("changed-locally"), std::string::npos);
  EXPECT_NE(text.find("sealedPassword"), std::string::npos);
  s.password = "other";
  servers->replaceAllServers({s});
  sync->pull();
  EXPECT_EQ(servers->servers().at(0).password, "changed-locally");

  // A wrong passphrase cannot open it: the local password stays.
  sync->setSyncPassphrase("wrong");
  servers->replaceAllServers({s});
  sync->pull();
  EXPECT_EQ(servers->servers().at(0).password, "other");
}

TEST_F(ICloudStoreTest, PullMergesWithoutDeletingAndNeverPushesBack) {
  sync->setSyncEnabled(true);
  auto local = server("local", "pw");
  auto shared = server("shared", "pw");
  servers->replaceAllServers({shared, local});
  executor.advance(2s);
  std::filesystem::remove(snapshotFile());

  auto remoteShared = shared;
  remoteShared.name = "shared renamed";
  auto remoteNew = server("new", std::nullopt);
  ConfigEntry entry;
  entry.id = Uuid::random();
  entry.name = "remote.conf";
  entry.timestamp = Date::fromUnixSeconds(1);
  ICloudStore::CloudSnapshot snapshot;
  snapshot.servers = {remoteShared, remoteNew};
  snapshot.configs = {entry};
  snapshot.activeConfigId = entry.id;
  snapshot.defaultServerId = remoteNew.id;
  write(snapshotFile(), sync->encodeSnapshot(snapshot));

  sync->pull();
  auto list = servers->servers();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "shared renamed");
  EXPECT_EQ(list[0].password, "pw");
  EXPECT_EQ(list[1].id, local.id);
  EXPECT_EQ(list[2].id, remoteNew.id);
  EXPECT_EQ(configs->activeConfigID(), entry.id);
  EXPECT_EQ(configs->entries().size(), 1u);
  executor.advance(5s);
  EXPECT_EQ(executor.pendingTimers(), 0u);
}

// A pulled entry the store cannot take: the pull fails with the kind, the
// snapshot is not marked applied, and a later pull with room takes it.
TEST_F(ICloudStoreTest, ASnapshotWhoseEntryIsNotWrittenIsNotMarkedApplied) {
  ConfigEntry entry;
  entry.id = Uuid::random();
  entry.name = "remote.conf";
  entry.timestamp = Date::fromUnixSeconds(1);
  for (int i = 0; i < 1500; ++i) entry.configuration.hosts["host" + std::to_string(i) + ".test"] = "10.0.0.1";
  ICloudStore::CloudSnapshot snapshot;
  snapshot.configs = {entry};
  write(snapshotFile(), sync->encodeSnapshot(snapshot));
  {
    vindle::testing::FileSizeCap cap(16 * 1024);
    try {
      sync->pull();
      ADD_FAILURE() << "pulled";
    } catch (const ICloudStore::Error& e) {
      EXPECT_EQ(e.code(), 4);
      EXPECT_EQ(e.writeError(), ICloudStore::WriteError{ICloudStore::WriteError::Kind::configurationEntry});
    }
  }
  EXPECT_EQ(sync->lastSync(), std::nullopt);
  EXPECT_TRUE(configs->entries().empty());
  sync->pull();
  EXPECT_NE(sync->lastSync(), std::nullopt);
  EXPECT_EQ(configs->entries().size(), 1u);
}

// A pointer of the snapshot the store cannot write (its file's place taken
// by a folder): the pull fails with the kind and the snapshot is not marked
// applied; once the place is free a pull takes it.
TEST_F(ICloudStoreTest, ASnapshotWhosePointerIsNotWrittenIsNotMarkedApplied) {
  using Kind = ICloudStore::WriteError::Kind;
  ConfigEntry entry;
  entry.id = Uuid::random();
  entry.name = "remote.conf";
  entry.timestamp = Date::fromUnixSeconds(1);
  auto remote = server("remote", std::nullopt);
  const struct {
    const char* name;
    std::string_view key;
    Kind kind;
  } cases[] = {
      {"the default server", ServerRepository::kDefaultServerKey, Kind::defaultServer},
      {"the active configuration", ConfigRepository::kActiveKey, Kind::configurationChoice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ICloudStore::CloudSnapshot snapshot;
    snapshot.servers = {remote};
    snapshot.defaultServerId = remote.id;
    snapshot.configs = {entry};
    snapshot.activeConfigId = entry.id;
    write(snapshotFile(), sync->encodeSnapshot(snapshot));
    const auto place = shared() / (std::string(c.key) + ".json");
    std::filesystem::create_directories(place / "taken");
    try {
      sync->pull();
      ADD_FAILURE() << "pulled";
    } catch (const ICloudStore::Error& e) {
      EXPECT_EQ(e.code(), 4);
      EXPECT_EQ(e.writeError(), ICloudStore::WriteError{c.kind});
    }
    EXPECT_EQ(sync->lastSync(), std::nullopt);
    std::filesystem::remove_all(place);
    sync->pull();
    EXPECT_NE(sync->lastSync(), std::nullopt);
    EXPECT_EQ(servers->defaultServerID(), remote.id);
    EXPECT_EQ(configs->activeConfigID(), entry.id);
    ASSERT_TRUE(sync->setLastSync(std::nullopt));
    ASSERT_TRUE(servers->setDefaultServerID(std::nullopt));
    ASSERT_TRUE(configs->setActiveConfigID(std::nullopt));
  }
}

TEST_F(ICloudStoreTest, UndecodableSnapshotChangesNothing) {
  auto s = server("kept", "pw");
  servers->replaceAllServers({s});
  write(snapshotFile(), R"({"configs":[],"subscriptions":[],"updatedAt":1})");
  EXPECT_THROW(sync->pull(), ICloudStore::Error);
  EXPECT_EQ(servers->servers(), std::vector<ProxyServer>{s});
  // The reason comes as a kind with the reader's words, for the callers to word.
  try {
    sync->pull();
    FAIL() << "pulled";
  } catch (const ICloudStore::Error& e) {
    EXPECT_EQ(e.code(), 3);
    ASSERT_TRUE(e.readError());
    EXPECT_EQ(e.readError()->kind, ICloudStore::ReadError::Kind::unreadable);
    EXPECT_FALSE(e.readError()->detail.empty());
  }
  using ReadKind = ICloudStore::ReadError::Kind;
  EXPECT_EQ(std::get<ICloudStore::ReadError>(readSyncConfigsRecord("{", std::nullopt)).kind, ReadKind::configListNotJSON);
  EXPECT_EQ(std::get<ICloudStore::ReadError>(readSyncSnapshotRecord("[")).kind, ReadKind::snapshotNotJSON);
}

TEST_F(ICloudStoreTest, EarlierFormatKeysAndClearing) {
  ConfigEntry entry;
  entry.id = Uuid::random();
  entry.name = "old.conf";
  write(folder / "VindleProxy_Configs", writeJSON(encodeList(std::vector<ConfigEntry>{entry}, DateStrategy::referenceSeconds)));
  write(folder / "VindleProxy_ActiveConfig", entry.id.string());
  sync->pull();
  EXPECT_EQ(configs->activeConfigID(), entry.id);
  EXPECT_EQ(configs->defaultConfigID(), entry.id);

  sync->clearCloudData();
  EXPECT_FALSE(sync->readSnapshot());
  sync->setLastSync(std::nullopt);
  EXPECT_FALSE(sync->lastSync());
}

TEST_F(ICloudStoreTest, AnExternalEditOfTheSnapshotMerges) {
  sync->setSyncEnabled(true);
  int notified = 0;
  sync->addExternalUpdateObserver([&] { ++notified; });
  sync->startWatching();
  auto remote = server("from another machine", std::nullopt);
  ICloudStore::CloudSnapshot snapshot;
  snapshot.servers = {remote};
  // The sync tool replaces the file.
  auto temp = folder / ".sync-tmp";
  write(temp, sync->encodeSnapshot(snapshot));
  std::filesystem::rename(temp, snapshotFile());

  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (notified == 0 && std::chrono::steady_clock::now() < deadline) {
    executor.runPending();
    std::this_thread::sleep_for(10ms);
  }
  sync->stopWatching();
  ASSERT_EQ(notified, 1);
  auto list = servers->servers();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, remote.id);
}

}  // namespace
}  // namespace vindle::storage
