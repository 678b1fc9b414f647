#include "app_models/inspection/traffic_activity_models.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include "app_models/testing/fake_data_services.h"

namespace vindle::app {
namespace {

namespace na = network_activity;
const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1'800'000'000, QTimeZone::utc());

TEST(PrivacyDashboard, FiguresAndReset) {
  const struct {
    std::int64_t encrypted, total;
    const char* percent;
  } cases[] = {{3, 8, "38%"}, {1, 3, "33%"}, {2, 3, "67%"}, {8, 8, "100%"}, {0, 0, "0%"}};
  for (const auto& c : cases) {
    storage::PrivacyStatsSnapshot stored{12, c.total, c.encrypted, 7};
    int resets = 0;
    PrivacyDashboardModel model({[&] { return stored; }, [&] {
                                   ++resets;
                                   stored = {};
                                 }});
    EXPECT_EQ(model.encryptedValue(), QLatin1String(c.percent));
    EXPECT_EQ(model.header(), QStringLiteral("Last 7 days"));
    EXPECT_EQ(model.blockedValue(), QStringLiteral("12"));
    EXPECT_EQ(model.footer(), QStringLiteral("%1 of %2 DNS lookups were resolved over an encrypted connection (DoH).")
                                  .arg(c.encrypted)
                                  .arg(c.total));
    model.resetStatistics();
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(model.blockedValue(), QStringLiteral("0"));
    EXPECT_EQ(model.encryptedValue(), QStringLiteral("0%"));
  }
}

ConnectionEntry row(const char* id, const char* domain, const char* policy, const char* status, int age) {
  ConnectionEntry e;
  e.id = QString::fromLatin1(id);
  e.domain = QString::fromLatin1(domain);
  e.policy = QString::fromLatin1(policy);
  e.status = QString::fromLatin1(status);
  e.timestamp = kNow.addSecs(-age);
  e.destinationIP = QStringLiteral("203.0.113.9");
  e.port = 443;
  return e;
}

TEST(NetworkActivity, SearchLooksAtDomainPolicyAndStatus) {
  testing::MemoryLogStore store;
  store.connections = {row("1", "a.example", "direct", "closed", 1), row("2", "b.example", "Proxy", "failed", 2),
                       row("3", "", "reject", "closed", 3)};
  NetworkActivityModel model(store, [] { return kNow; });
  model.load();
  const struct {
    const char* search;
    std::vector<const char*> ids;
  } cases[] = {{"", {"1", "2", "3"}}, {"DIRECT", {"1"}}, {"fail", {"2"}}, {"B.EX", {"2"}}, {"nothing", {}}};
  for (const auto& c : cases) {
    model.setSearchText(QString::fromLatin1(c.search));
    std::vector<QString> ids, want;
    for (const ConnectionEntry* e : model.visibleConnections()) ids.push_back(e->id);
    for (const char* id : c.ids) want.push_back(QString::fromLatin1(id));
    EXPECT_EQ(ids, want) << c.search;
  }
  EXPECT_TRUE(model.isEmpty());
  EXPECT_EQ(store.limitsAsked.back(), 200);
}

TEST(NetworkActivity, PolicyTintsAddressFallbackAndDetail) {
  const struct {
    const char* policy;
    LogTint tint;
  } tints[] = {{"proxy", LogTint::blue}, {"DIRECT", LogTint::green}, {"Reject", LogTint::red},
               {"block", LogTint::red},  {"reject-drop", LogTint::orange}, {"auto", LogTint::orange}};
  for (const auto& c : tints) EXPECT_EQ(na::policyTint(QString::fromLatin1(c.policy)), c.tint) << c.policy;
  ConnectionEntry ip = row("1", "", "proxy", "closed", 0);
  ip.bytesUp = 1023;
  ip.bytesDown = 1073741824 - 1023;
  EXPECT_EQ(na::domainText(ip), QStringLiteral("203.0.113.9"));
  const auto d = na::detail(ip);
  EXPECT_EQ(d[0].value, QStringLiteral("(IP)"));
  EXPECT_EQ(d[1].value, QStringLiteral("203.0.113.9:443"));
  EXPECT_EQ(d[2].value, QStringLiteral("PROXY"));
  EXPECT_EQ(d[5].value, QStringLiteral("1023 B"));
  EXPECT_EQ(d[7].value, QStringLiteral("1024.0 MB"));
}

TEST(NetworkActivity, PruneKeepsTheLastHour) {
  testing::MemoryLogStore store;
  store.connections = {row("new", "a.example", "direct", "closed", 60), row("old", "b.example", "direct", "closed", 7200)};
  NetworkActivityModel model(store, [] { return kNow; });
  model.load();
  model.pruneOldLogs();
  EXPECT_EQ(store.deletedBefore, kNow.addSecs(-3600));
  ASSERT_EQ(model.connections().size(), 1u);
  EXPECT_EQ(model.connections()[0].id, QStringLiteral("new"));
  EXPECT_TRUE(model.openDetail(QStringLiteral("new")));
  EXPECT_FALSE(model.openDetail(QStringLiteral("old")));
}

}  // namespace
}  // namespace vindle::app
