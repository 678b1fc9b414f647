// The data screens over the real stores: rows written with the sqlite3 tool
// into the log store's database, the shared file log and its export, and
// the active profile's diagnostics settings.
#include "app/inspection/data_services.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimeZone>

#include <fstream>

#include "app_models/inspection/data_log_models.h"
#include "app_models/inspection/diagnostics_model.h"
#include "core_services/core_services.h"
#include "storage/config_repository.h"
#include "storage/sqlite_store.h"
#include "storage_fixture.h"

namespace vindle::app {
namespace {

class DataServicesTest : public storage::testing::StorageTest {
 protected:
  // Runs SQL on the store's database with the sqlite3 program.
  void sqlite(const std::filesystem::path& database, const std::string& sql) {
    const std::string command = "sqlite3 '" + database.string() + "' \"" + sql + "\"";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  template <class Ready>
  static bool waitFor(Ready ready) {
    QElapsedTimer clock;
    clock.start();
    while (!ready() && clock.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return ready();
  }
};

TEST_F(DataServicesTest, LogScreensShowTheNewestRowsOfTheStore) {
  if (std::system("command -v sqlite3 >/dev/null") != 0) GTEST_SKIP() << "the sqlite3 program is needed";
  storage::SQLiteStore store("group.test", shared());
  ASSERT_TRUE(store.isOpen());
  const auto database = *store.databasePath();
  // 250 connections a second apart; row i's domain is "host-i.example",
  // every tenth one a VIDEO host. 60 traffic samples 30 s apart.
  sqlite(database,
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) "
         "INSERT INTO connection_logs SELECT randomblob(16), "
         "strftime('%Y-%m-%d %H:%M:%f', '2026-03-14 12:00:00', '+' || i || ' seconds'), "
         "CASE WHEN i % 10 = 0 THEN printf('VIDEO-%d.example', i) ELSE printf('host-%d.example', i) END, "
         "'10.0.0.2', '203.0.113.9', 443, 'Proxy', 'closed', i, 1000 * i FROM n;"
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
         "INSERT INTO traffic_samples SELECT randomblob(16), "
         "strftime('%Y-%m-%d %H:%M:%f', '2026-03-14 12:00:00', '+' || (30 * i) || ' seconds'), i, 2 * i, 1 FROM n;");
  SQLiteLogStore logs([&]() -> storage::SQLiteStore& { return store; });

  LoggingCategoryModel proxy(logs, QStringLiteral("Proxy"));
  proxy.load();
  auto rows = proxy.shownConnections();
  ASSERT_EQ(rows.size(), 100u);
  EXPECT_EQ(rows.front().domain, QStringLiteral("VIDEO-250.example"));  // newest first
  EXPECT_EQ(rows.back().domain, QStringLiteral("host-151.example"));
  EXPECT_EQ(rows.front().bytesDown, 250000);
  proxy.setSearchText(QStringLiteral("video"));
  EXPECT_EQ(proxy.shownConnections().size(), 10u);  // only among the 100 loaded

  StatisticsModel statistics(logs);
  statistics.load();
  ASSERT_EQ(statistics.samples().size(), 50u);
  EXPECT_EQ(statistics.samples().front().up, 11);  // the oldest of the newest 50 at the left
  EXPECT_EQ(statistics.samples().back().up, 60);
  EXPECT_EQ(statistics.connections().size(), 50u);

  // Usage by domain over the same rows, from a start inside them.
  auto usage = logs.usageByDomain(QDateTime(QDate(2026, 3, 14), QTime(12, 4, 0), QTimeZone::utc()), 100);
  ASSERT_EQ(usage.size(), 11u);  // seconds 240 .. 250
  EXPECT_EQ(usage.front().domain, QStringLiteral("VIDEO-250.example"));

  // Clearing everything leaves nothing to show.
  logs.deleteOlderThan(QDateTime::currentDateTimeUtc().addSecs(3600));
  proxy.load();
  EXPECT_EQ(proxy.emptyText(), QStringLiteral("No proxy logs found."));
}

TEST_F(DataServicesTest, FileLogReadsExportsPrivatelyAndClears) {
  auto& logger = CoreServiceAccess::process().log();
  SharedFileLog file(logger);
  VpnLogModel model(file);
  auto readNow = [&] {
    std::optional<QString> text;
    file.read([&](QString t) { text = t; });
    EXPECT_TRUE(waitFor([&] { return text.has_value(); }));
    return text.value_or(QStringLiteral("(no answer)"));
  };
  EXPECT_EQ(readNow(), QString());
  bool exportedNothing = false;
  file.exportDiagnostics([&](std::optional<QString> path) { exportedNothing = !path; });
  ASSERT_TRUE(waitFor([&] { return exportedNothing; }));

  logger.log("tunnel started", "INFO");
  logger.flush();
  model.load();
  ASSERT_TRUE(waitFor([&] { return model.actionsEnabled(); }));
  EXPECT_TRUE(model.logs().contains(QStringLiteral("tunnel started")));

  std::optional<QString> exported;
  QObject::connect(&model, &VpnLogModel::exported, [&](const QString& path) { exported = path; });
  model.share();
  ASSERT_TRUE(waitFor([&] { return exported.has_value(); }));
  struct stat info {};
  ASSERT_EQ(::stat(exported->toLocal8Bit().constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(QFileInfo(*exported).fileName().startsWith(QStringLiteral("VindleProxy_Logs_")));

  model.clearConfirmed();
  EXPECT_EQ(model.displayText(), QStringLiteral("No logs available"));
  EXPECT_EQ(readNow(), QString());  // the file is gone
}

TEST_F(DataServicesTest, DiagnosticsSettingsLiveInTheActiveProfile) {
  auto& repository = CoreServiceAccess::process().configs();
  ProfileDiagnosticsSettings settings(repository);
  EXPECT_FALSE(settings.activeProfile());
  auto entry = repository.ensureDefaultEntry();
  repository.setActiveConfigID(entry.id);
  auto active = settings.activeProfile();
  ASSERT_TRUE(active);
  EXPECT_TRUE(active->enabled);
  EXPECT_EQ(active->rollingFrequency, QStringLiteral("Daily"));

  active->rollingFrequency = QStringLiteral("Weekly");
  active->enabled = false;
  settings.save(*active);
  auto stored = repository.entries();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].configuration.diagnostics.rollingFrequency, "Weekly");
  EXPECT_FALSE(stored[0].configuration.diagnostics.enabled);

  // Deleted elsewhere meanwhile: the change stores the profile again.
  repository.deleteEntry(entry.id);
  active->rollingFrequency = QStringLiteral("Monthly");
  settings.save(*active);
  stored = repository.entries();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].configuration.diagnostics.rollingFrequency, "Monthly");
}

}  // namespace
}  // namespace vindle::app
