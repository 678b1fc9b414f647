#include "storage/backup_service.h"

#include "storage_fixture.h"
#include "testing/file_size_cap.h"

namespace vindle::storage {
namespace {


ProxyServer server(const std::string& name, std::optional<std::string> password) {
  ProxyServer s = testing::shadowsocksServer(name, name + ".example.com", std::move(password));
  s.lastUpdate = Date::fromUnixSeconds(1700000000);
  return s;
}

class BackupServiceTest : public testing::ServerStoreTest {
 protected:
  void SetUp() override {
    ServerStoreTest::SetUp();
    defaults = std::make_unique<DefaultsSuite>("standard", root() / "config" / "standard.plist");
  }
  std::unique_ptr<DefaultsSuite> defaults;
};

TEST_F(BackupServiceTest, BackupThenRestoreRoundTripsServersAndSettings) {
  auto a = server("a", "pw-a");
  auto b = server("b", std::nullopt);
  repository->replaceAllServers({a, b});
  repository->setDefaultServerID(b.id);
  ASSERT_TRUE(defaults->set("appThemeMode", PlistValue(std::string("dark"))));
  ASSERT_TRUE(defaults->set("smartConnect.autoHeal", PlistValue(true)));
  ASSERT_TRUE(defaults->set("smartConnect.autoSelectFastest", PlistValue(std::int64_t{7})));
  ASSERT_TRUE(defaults->set("unrelated", PlistValue(true)));

  auto file = BackupService::writeBackupFile(*repository, "1.2", *defaults, root(), clock);
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(file.parent_path()), 0700u);
  EXPECT_TRUE(file.filename().string().starts_with("VindleProxy_Backup_"));
  std::string bytes = read(file);
  EXPECT_NE(bytes.find("\"createdAt\" : \"2023-11-14T22:13:20Z\""), std::string::npos) << bytes;

  auto backup = BackupService::decode(bytes);
  EXPECT_EQ(backup.servers, (std::vector<ProxyServer>{a, b}));
  EXPECT_EQ(backup.defaultServerId, b.id);
  EXPECT_EQ(backup.settings.size(), 3u);

  // Replace into an emptied store.
  auto c = server("c", "pw-c");
  repository->replaceAllServers({c});
  repository->setDefaultServerID(c.id);
  ASSERT_TRUE(defaults->remove("appThemeMode"));
  auto result = BackupService::restore(backup, BackupService::RestoreStrategy::replace, *repository, *defaults);
  EXPECT_EQ(result, (BackupService::RestoreResult{2, 0, 3}));
  EXPECT_EQ(repository->servers(), (std::vector<ProxyServer>{a, b}));
  EXPECT_EQ(repository->defaultServerID(), b.id);
  EXPECT_EQ(defaults->object("appThemeMode"), PlistValue(std::string("dark")));
  EXPECT_EQ(defaults->object("smartConnect.autoSelectFastest"), PlistValue(std::int64_t{7}));

  // Merge: a stored server of the same id is replaced in place, a new one appended.
  repository->replaceAllServers({c, a});
  auto changedA = a;
  changedA.name = "renamed";
  backup.servers = {changedA, b};
  result = BackupService::restore(backup, BackupService::RestoreStrategy::merge, *repository, *defaults);
  EXPECT_EQ(result, (BackupService::RestoreResult{1, 1, 3}));
  EXPECT_EQ(repository->servers(), (std::vector<ProxyServer>{c, changedA, b}));
}

// A restore whose part cannot be written says which, and the stores keep
// what they held: the settings, the default server and the list.
TEST_F(BackupServiceTest, ARestoreTheStoresCannotTakeSaysWhichPartAndKeepsThem) {
  using Kind = BackupService::RestoreError::Kind;
  auto kept = server("kept", "pw-kept");
  auto other = server("other", "pw-other");
  ASSERT_TRUE(repository->replaceAllServers({kept, other}));
  ASSERT_TRUE(repository->setDefaultServerID(kept.id));
  ASSERT_TRUE(defaults->set("appThemeMode", PlistValue(std::string("light"))));
  // A suite under a regular file cannot be written, also by root.
  write(root() / "blocker", "");
  DefaultsSuite blocked("standard", root() / "blocker" / "standard.plist");

  BackupService::Backup many;
  for (int i = 0; i < 40; ++i) many.servers.push_back(server("many" + std::to_string(i), "pw" + std::to_string(i)));
  many.defaultServerId = many.servers[3].id;
  many.settings["appThemeMode"] = std::string("dark");
  BackupService::Backup withoutSettings = many;
  withoutSettings.settings.clear();
  const struct {
    const char* name;
    const BackupService::Backup& backup;
    DefaultsSuite& suite;
    rlim_t cap;  // bytes a file may grow to while restoring
    Kind kind;
  } cases[] = {
      {"the settings", many, blocked, RLIM_INFINITY, Kind::settingsNotWritten},
      {"the default server", withoutSettings, *defaults, 8, Kind::defaultServerNotWritten},
      {"the list", many, *defaults, 1024, Kind::serversNotWritten},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto strategy : {BackupService::RestoreStrategy::replace, BackupService::RestoreStrategy::merge}) {
      std::optional<Kind> refused;
      {
        vindle::testing::FileSizeCap cap(c.cap);
        try {
          BackupService::restore(c.backup, strategy, *repository, c.suite);
        } catch (const BackupService::RestoreError& e) {
          refused = e.kind();
        }
      }
      EXPECT_EQ(refused, c.kind);
      EXPECT_EQ(repository->servers(), (std::vector<ProxyServer>{kept, other}));
      EXPECT_EQ(repository->defaultServerID(), kept.id);
      EXPECT_EQ(defaults->object("appThemeMode"), PlistValue(std::string("light")));
    }
  }
  // With room the same backup is restored whole.
  auto result = BackupService::restore(many, BackupService::RestoreStrategy::replace, *repository, *defaults);
  EXPECT_EQ(result.serversAdded, 40);
  EXPECT_EQ(repository->defaultServerID(), many.servers[3].id);
  EXPECT_EQ(defaults->object("appThemeMode"), PlistValue(std::string("dark")));
}

TEST_F(BackupServiceTest, DecodeRefusals) {
  const std::string servers = R"("servers":[],"settings":{})";
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"newer format", R"({"version":2,"createdAt":"2024-01-01T00:00:00Z",)" + servers + "}",
       "backup format 2 is newer than this build reads"},
      {"numeric date", R"({"version":1,"createdAt":5,)" + servers + "}", ""},
      {"fractional setting", R"({"version":1,"createdAt":"2024-01-01T00:00:00Z","servers":[],"settings":{"k":1.5}})",
       "Unsupported setting value"},
      {"not JSON", "{", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      BackupService::decode(c.text);
      ADD_FAILURE() << "decoded";
    } catch (const std::exception& e) {
      if (!c.message.empty()) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      }
    }
  }
}

TEST_F(BackupServiceTest, RestoringWithoutServersChangesNothing) {
  auto stored = server("kept", "pw");
  repository->replaceAllServers({stored});
  BackupService::Backup backup;
  backup.settings["appThemeMode"] = std::string("light");
  EXPECT_THROW(BackupService::restore(backup, BackupService::RestoreStrategy::replace, *repository, *defaults),
               BackupService::BackupError);
  EXPECT_EQ(repository->servers(), std::vector<ProxyServer>{stored});
  EXPECT_FALSE(defaults->object("appThemeMode"));
}

TEST_F(BackupServiceTest, BackupWithoutDefaultOrSettingsLeavesTheKeysOut) {
  repository->replaceAllServers({server("a", "x")});
  Json json = *parseJSON(BackupService::encode(*repository, std::nullopt, *defaults, clock));
  EXPECT_FALSE(json.contains("defaultServerId"));
  EXPECT_FALSE(json.contains("appVersion"));
  EXPECT_EQ(json["settings"], Json::object());
}

}  // namespace
}  // namespace vindle::storage
