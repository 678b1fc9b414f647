#include <gtest/gtest.h>

#include <functional>

#include <QSignalSpy>
#include <QTimeZone>

#include <cmath>
#include <numbers>

#include "app_models/inspection/data_log_models.h"
#include "app_models/inspection/diagnostics_model.h"
#include "app_models/testing/fake_data_services.h"

namespace vindle::app {
namespace {

using testing::MemoryLogStore;

const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1'800'000'000, QTimeZone::utc());

ConnectionEntry connection(const char* domain, const char* status = "closed", const char* policy = "proxy") {
  ConnectionEntry e;
  e.domain = QString::fromUtf8(domain);
  e.status = QString::fromUtf8(status);
  e.policy = QString::fromUtf8(policy);
  return e;
}

TEST(DataScreens, ByteTexts) {
  const struct {
    std::int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1024 * 1024 - 1, "1024.0 KB"},
      {1024 * 1024, "1.0 MB"},
      {5LL * 1024 * 1024, "5.0 MB"},
      {5LL * 1024 * 1024 * 1024, "5120.0 MB"},
      {-5, "-5 B"},
  };
  for (const auto& c : cases) EXPECT_EQ(logs::formattedBytes(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
}

TEST(DataScreens, StatusPolicyAndTimingColours) {
  const struct {
    const char* status;
    LogTint badge;  // statistics screen
    LogTint dot;    // log row
  } statuses[] = {
      {"ESTABLISHED", LogTint::green, LogTint::green}, {"active", LogTint::green, LogTint::green},
      {"Closed", LogTint::blue, LogTint::blue},        {"completed", LogTint::blue, LogTint::blue},
      {"failed", LogTint::red, LogTint::red},          {"rejected", LogTint::red, LogTint::red},
      {"error", LogTint::gray, LogTint::red},          {"TIMEOUT", LogTint::gray, LogTint::orange},
      {"pending", LogTint::gray, LogTint::gray},       {"", LogTint::gray, LogTint::gray},
  };
  for (const auto& s : statuses) {
    EXPECT_EQ(logs::statisticsStatusTint(QString::fromUtf8(s.status)), s.badge) << s.status;
    EXPECT_EQ(logs::connectionStatusTint(QString::fromUtf8(s.status)), s.dot) << s.status;
  }
  EXPECT_EQ(logs::policyTint(QStringLiteral("Direct")), LogTint::green);
  EXPECT_EQ(logs::policyTint(QStringLiteral("PROXY")), LogTint::blue);
  EXPECT_EQ(logs::policyTint(QStringLiteral("reject")), LogTint::red);
  EXPECT_EQ(logs::policyTint(QStringLiteral("rejectDrop")), LogTint::secondary);

  const struct {
    double seconds;
    const char* text;
    LogTint tint;
  } timings[] = {
      {0.0499, "50ms", LogTint::green},
      {0.05, "50ms", LogTint::orange},
      {0.1999, "200ms", LogTint::orange},
      {0.2, "200ms", LogTint::red},
  };
  for (const auto& t : timings) {
    EXPECT_EQ(logs::dnsDurationText(t.seconds), QString::fromUtf8(t.text)) << t.seconds;
    EXPECT_EQ(logs::dnsDurationTint(t.seconds), t.tint) << t.seconds;
  }
}

TEST(DataScreens, LogScreensLoadTheirKindAndSearchDomainsIgnoringCase) {
  MemoryLogStore store;
  store.connections = {connection("video.example.com"), connection(""), connection("mail.example.org")};
  store.dns = {DnsEntry{{}, kNow, QStringLiteral("cdn.VIDEO.net"), QStringLiteral("198.18.1.4"),
                        QStringLiteral("Local"), 0.01}};

  LoggingCategoryModel proxy(store, QStringLiteral("Proxy"));
  QSignalSpy changed(&proxy, &LoggingCategoryModel::changed);
  proxy.load();
  EXPECT_EQ(store.limitsAsked, std::vector<int>{100});
  EXPECT_EQ(proxy.shownConnections().size(), 3u);  // the empty domain only without a search
  EXPECT_FALSE(proxy.emptyText());
  proxy.setSearchText(QStringLiteral("VIDEO"));
  ASSERT_EQ(proxy.shownConnections().size(), 1u);
  EXPECT_EQ(proxy.shownConnections()[0].domain, QStringLiteral("video.example.com"));
  proxy.setSearchText(QStringLiteral("nothing"));
  EXPECT_EQ(proxy.emptyText(), QStringLiteral("No proxy logs found."));
  EXPECT_EQ(changed.count(), 3);

  proxy.setSearchText({});
  proxy.selectConnection(store.connections[2]);
  ASSERT_TRUE(proxy.selected());
  EXPECT_EQ(proxy.selected()->domain, QStringLiteral("mail.example.org"));
  proxy.closeDetail();
  EXPECT_FALSE(proxy.selected());

  LoggingCategoryModel dns(store, QStringLiteral("DNS"));
  dns.load();
  dns.setSearchText(QStringLiteral("video"));
  EXPECT_EQ(dns.shownDnsLogs().size(), 1u);
  dns.selectConnection(store.connections[0]);  // DNS rows have no detail
  EXPECT_FALSE(dns.selected());
  dns.setSearchText(QStringLiteral("mail"));
  EXPECT_EQ(dns.emptyText(), QStringLiteral("No DNS logs found."));

  store.limitsAsked.clear();
  LoggingCategoryModel other(store, QStringLiteral("proxy"));  // the title must match exactly
  other.load();
  EXPECT_TRUE(store.limitsAsked.empty());
  EXPECT_EQ(other.kind(), LoggingCategoryModel::Kind::none);
  EXPECT_TRUE(other.shownConnections().empty());
  EXPECT_FALSE(other.emptyText());
}

TEST(DataScreens, StatisticsChartTheNewestFiftySamplesOldestFirst) {
  MemoryLogStore store;
  for (int i = 0; i < 60; ++i) {  // newest first: sample 0 is the newest
    store.samples.push_back(TrafficEntry{QString::number(i), kNow.addSecs(-30 * i), i, 2 * i});
  }
  for (int i = 0; i < 70; ++i) store.connections.push_back(connection("a.example"));
  StatisticsModel model(store);
  model.load();
  ASSERT_EQ(model.samples().size(), 50u);
  EXPECT_EQ(model.samples().front().id, QStringLiteral("49"));  // the oldest of the 50 at the left edge
  EXPECT_EQ(model.samples().back().id, QStringLiteral("0"));
  EXPECT_EQ(model.connections().size(), 50u);
}

TEST(DataScreens, InsightsFiguresSharesAndWindows) {
  MemoryLogStore store;
  store.usage = {{QStringLiteral("big.example"), 900, 99000, 2}, {QStringLiteral("tiny.example"), 1, 99, 1}};
  // 300 samples, one every 30 s, newest first; the store hands at most 288.
  for (int i = 0; i < 300; ++i) store.samples.push_back(TrafficEntry{{}, kNow.addSecs(-30 * i), 600, 2400 + i});
  DataInsightsModel model(store, [] { return kNow; });
  model.load();
  EXPECT_EQ(store.sinceAsked.back(), kNow.addSecs(-86400));
  EXPECT_EQ(model.samples().size(), 288u);
  EXPECT_EQ(model.total(), 100000);
  EXPECT_EQ(model.peakBytes(), 600 + 2400 + 287);
  EXPECT_EQ(model.averageBytes(), 3000 + (287 * 288 / 2) / 288);
  EXPECT_EQ(model.peakPerSecond(), model.peakBytes() / 30);
  EXPECT_EQ(DataInsightsModel::sharePercent(model.share(store.usage[0])), 99);  // 0.999 reads 99
  EXPECT_EQ(DataInsightsModel::sharePercent(model.share(store.usage[1])), 0);
  EXPECT_EQ(model.servicesLine(), QStringLiteral("across 2 services"));
  EXPECT_EQ(DataInsightsModel::connectionsLine(1), QStringLiteral("1 connection"));
  EXPECT_EQ(DataInsightsModel::connectionsLine(2), QStringLiteral("2 connections"));

  // Samples before the window's start are left out; the same window again
  // does not reload.
  store.samples.resize(10);
  store.samples.push_back(TrafficEntry{{}, kNow.addSecs(-90000), 1, 1});
  QSignalSpy changed(&model, &DataInsightsModel::changed);
  model.setWindow(DataInsightsModel::Window::day);
  EXPECT_EQ(changed.count(), 0);
  model.load();
  EXPECT_EQ(model.samples().size(), 10u);
  model.setWindow(DataInsightsModel::Window::week);
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(store.sinceAsked.back(), kNow.addSecs(-604800));
  EXPECT_EQ(model.samples().size(), 11u);

  store.usage = {{QStringLiteral("only.example"), 10, 10, 1}};
  store.samples.clear();
  model.load();
  EXPECT_EQ(DataInsightsModel::sharePercent(model.share(store.usage[0])), 100);
  EXPECT_EQ(model.servicesLine(), QStringLiteral("across 1 service"));
  EXPECT_EQ(model.peakBytes(), 0);
  EXPECT_EQ(model.averageBytes(), 0);
  store.usage.clear();
  model.load();
  EXPECT_EQ(model.servicesLine(), QStringLiteral("across 0 services"));
  EXPECT_EQ(DataInsightsModel::windowNamed(QStringLiteral("30d")), DataInsightsModel::Window::month);
  EXPECT_FALSE(DataInsightsModel::windowNamed(QStringLiteral("30D")));
}

TEST(DataScreens, WaveLevels) {
  const struct {
    const char* name;
    std::vector<double> history;
    bool active;
    double level;
  } cases[] = {
      {"disconnected", {5e6}, false, 0.06},
      {"empty", {}, true, 0.14},
      {"zeros", {0, 0}, true, 0.14},
      {"ten is the floor", {10}, true, 0.14},
      {"a thousand", {3, 1000}, true, std::log10(1001.0) / 7.698970013021908},
      {"a million", {1e6}, true, std::log10(1e6 + 1) / 7.698970013021908},
      {"the ceiling", {8493232}, true, 0.9},
  };
  for (const auto& c : cases) EXPECT_NEAR(wave::level(c.history, c.active), c.level, 1e-9) << c.name;
  EXPECT_NEAR(wave::level({1000}, true), 0.39, 0.005);
  EXPECT_NEAR(wave::level({1e6}, true), 0.78, 0.005);
}

TEST(DataScreens, WaveOutlineSamplesEveryThreeUnits) {
  wave::Shape flat{0, 0, 1, 0.5};
  auto points = wave::outline(flat, 10, 20);
  // (0,h), (0,base), x = 0 3 6 9, (w,base), (w,h)
  ASSERT_EQ(points.size(), 8u);
  EXPECT_EQ(points.front(), QPointF(0, 20));
  EXPECT_EQ(points[5], QPointF(9, 10));
  EXPECT_EQ(points[6], QPointF(10, 10));
  EXPECT_EQ(points.back(), QPointF(10, 20));
  // Zero width: one sample at x = 0, divided by 1.
  wave::Shape curve{std::numbers::pi / 2, 1, 1, 0.5};
  auto narrow = wave::outline(curve, 0, 20);
  ASSERT_EQ(narrow.size(), 5u);
  EXPECT_NEAR(narrow[2].y(), 20, 1e-9);  // base + a * sin(pi/2)
  auto layers = wave::layers(1, 0.5, 0.4);
  EXPECT_DOUBLE_EQ(layers[0].phase, 0.6);
  EXPECT_DOUBLE_EQ(layers[1].phase, std::numbers::pi - 1.1);
  EXPECT_DOUBLE_EQ(layers[1].amplitude, 0.7 * 0.4);
  EXPECT_DOUBLE_EQ(layers[2].amplitude, 0.5);
}

TEST(DataScreens, VpnLogShowsTheTailAndOffersActionsOnlyForALog) {
  testing::MemoryVpnLog file;
  VpnLogModel model(file);
  QSignalSpy changed(&model, &VpnLogModel::logsChanged);
  QSignalSpy exported(&model, &VpnLogModel::exported);
  model.load();
  EXPECT_EQ(model.displayText(), QStringLiteral("No logs available"));
  EXPECT_FALSE(model.actionsEnabled());
  model.share();  // an empty log exports nothing
  EXPECT_EQ(exported.count(), 0);

  const QString whole(10000, QLatin1Char('a'));
  EXPECT_EQ(VpnLogModel::tail(whole), whole);
  const QString longer = QStringLiteral("b") + whole;
  EXPECT_EQ(VpnLogModel::tail(longer), QStringLiteral("...") + whole);
  EXPECT_EQ(VpnLogModel::tail(longer).size(), 10003);
  // Characters are counted as people see them: a flag is one.
  const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA");
  QString flags;
  for (int i = 0; i < 10000; ++i) flags += flag;
  EXPECT_EQ(VpnLogModel::tail(flags), flags);
  EXPECT_EQ(VpnLogModel::tail(QStringLiteral("x") + flags), QStringLiteral("...") + flags);

  file.text = QStringLiteral("line 1\n");
  model.load();
  model.load();  // unchanged text: no second change (no scroll)
  EXPECT_EQ(changed.count(), 1);
  EXPECT_TRUE(model.actionsEnabled());
  model.share();
  ASSERT_EQ(exported.count(), 1);
  model.clearConfirmed();
  EXPECT_EQ(file.clears, 1);
  EXPECT_EQ(model.displayText(), QStringLiteral("No logs available"));
  EXPECT_EQ(changed.count(), 2);
}

// A switch the store does not take: the screen keeps the stored values and
// says so; the next stored change clears that.
TEST(DataScreens, ADiagnosticsChangeTheStoreRefusesKeepsTheStoredValues) {
  testing::MemoryDiagnosticsSettings settings;
  testing::FixedSystemFacts system;
  MemoryLogStore logs;
  testing::MemoryVpnLog file;
  DiagnosticsModel model({settings, system, logs, file, [] { return kNow; }});
  settings.active = DiagnosticsChoice{QStringLiteral("p1"), true, QStringLiteral("Daily")};
  model.loadConfig();
  settings.refuses = true;
  for (auto change : {std::function<void()>([&] { model.setLoggingEnabled(false); }),
                      std::function<void()>([&] { model.setRollingFrequency(QStringLiteral("Weekly")); })}) {
    change();
    ASSERT_TRUE(model.config());
    EXPECT_TRUE(model.config()->enabled);
    EXPECT_EQ(model.config()->rollingFrequency, QStringLiteral("Daily"));
    ASSERT_TRUE(model.saveProblem());
    EXPECT_TRUE(model.saveProblem()->startsWith(QStringLiteral("Couldn't save")));
  }
  EXPECT_TRUE(settings.saved.empty());
  settings.refuses = false;
  model.setLoggingEnabled(false);
  EXPECT_FALSE(model.saveProblem());
  EXPECT_FALSE(model.config()->enabled);
}

TEST(DataScreens, ClearingLogsTheDatabaseRefusesSaysSoAndClearsNothing) {
  testing::MemoryDiagnosticsSettings settings;
  testing::FixedSystemFacts system;
  MemoryLogStore logs;
  testing::MemoryVpnLog file;
  DiagnosticsModel model({settings, system, logs, file, [] { return kNow; }});
  logs.connections = {connection("kept.example")};
  logs.deleteRefused = true;
  model.clearAllLogs();
  EXPECT_EQ(logs.connections.size(), 1u);
  EXPECT_EQ(file.clears, 0);
  ASSERT_TRUE(model.message());
  EXPECT_EQ(model.message()->toStdString(), "The connection log could not be cleared; no log was changed.");
}

TEST(DataScreens, DiagnosticsSettingsClearAndExport) {
  testing::MemoryDiagnosticsSettings settings;
  testing::FixedSystemFacts system;
  MemoryLogStore logs;
  testing::MemoryVpnLog file;
  DiagnosticsModel model({settings, system, logs, file, [] { return kNow; }});
  model.loadConfig();
  EXPECT_FALSE(model.config());
  model.setLoggingEnabled(false);  // nothing to change without a profile
  EXPECT_TRUE(settings.saved.empty());

  settings.active = DiagnosticsChoice{QStringLiteral("p1"), true, QStringLiteral("Hourly")};
  model.loadConfig();
  ASSERT_TRUE(model.config());
  EXPECT_EQ(checkedOption(DiagnosticsModel::rollingFrequencies(), model.config()->rollingFrequency), -1);
  model.setRollingFrequency(QStringLiteral("Weekly"));
  model.setLoggingEnabled(false);
  ASSERT_EQ(settings.saved.size(), 2u);
  EXPECT_EQ(settings.saved.back().rollingFrequency, QStringLiteral("Weekly"));
  EXPECT_FALSE(settings.saved.back().enabled);
  EXPECT_EQ(checkedOption(DiagnosticsModel::rollingFrequencies(), model.config()->rollingFrequency), 1);
  EXPECT_EQ(checkedOption({QStringLiteral("Off")}, QStringLiteral("off")), -1);

  EXPECT_EQ(model.residentText(), QStringLiteral("123.45 MB"));
  EXPECT_EQ(model.virtualText(), QStringLiteral("2048.50 MB"));

  QSignalSpy exported(&model, &DiagnosticsModel::exported);
  model.exportLogs();
  EXPECT_EQ(model.message(), QStringLiteral("No logs to export."));
  model.dismissMessage();
  file.text = QStringLiteral("started\n");
  model.exportLogs();
  EXPECT_EQ(exported.count(), 1);
  EXPECT_FALSE(model.message());

  logs.connections = {connection("ahead.example")};
  logs.connections[0].timestamp = kNow.addSecs(1800);  // stamped ahead of this clock
  model.clearAllLogs();
  EXPECT_EQ(logs.deletedBefore, kNow.addSecs(3600));
  EXPECT_TRUE(logs.connections.empty());
  EXPECT_EQ(file.clears, 1);
  EXPECT_EQ(model.message(), QStringLiteral("All logs have been cleared."));
}

}  // namespace
}  // namespace vindle::app
