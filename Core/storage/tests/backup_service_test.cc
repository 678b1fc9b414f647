#include "storage/backup_service.h"

#include "storage_fixture.h"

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
  defaults->set("appThemeMode", PlistValue(std::string("dark")));
  defaults->set("smartConnect.autoHeal", PlistValue(true));
  defaults->set("smartConnect.autoSelectFastest", PlistValue(std::int64_t{7}));
  defaults->set("unrelated", PlistValue(true));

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
  defaults->remove("appThemeMode");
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
