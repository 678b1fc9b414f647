#include "app_models/server_import_controller.h"

#include <gtest/gtest.h>

#include "app_models/testing/fakes.h"
#include "app_models/testing/sample_server.h"

namespace vindle::app {
namespace {


ProxyServer server(const char* name, const char* host, std::int64_t port = 8388) {
  ProxyServer s = testing::sampleServer(name, host, port);
  s.password = "pw";
  s.method = "aes-256-gcm";
  return s;
}

class ImportRoad : public ::testing::Test, public testing::ImportRig {
 protected:
  ServerImportController& road = imports;
};

TEST_F(ImportRoad, AReachableServerIsStoredWithTheToastOfItsOutcome) {
  std::vector<QString> committed;
  auto first = server("  Tokyo ", "203.0.113.1");
  road.importServer(first, true, [&](const ProxyServer& s) { committed.push_back(QString::fromStdString(s.name)); });
  EXPECT_TRUE(store.list.empty());  // nothing before the probe answers
  prober.answer(42);
  ASSERT_EQ(store.list.size(), 1u);
  EXPECT_EQ(store.defaultId, first.id);
  road.importServer(first, true);
  prober.answer(40);
  auto changed = first;
  changed.id = Uuid::random();  // a link read again gets a new id
  changed.password = "rotated";
  road.importServer(changed, true, [&](const ProxyServer& s) { EXPECT_EQ(s.id, first.id); });
  prober.answer(40);
  EXPECT_EQ(toastTitles(), (QStringList{QString::fromUtf8("Testing Tokyo\u2026"), "Added Tokyo",
                                        QString::fromUtf8("Testing Tokyo\u2026"), "Tokyo is already saved",
                                        QString::fromUtf8("Testing Tokyo\u2026"), "Updated Tokyo"}));
  EXPECT_EQ(store.list.size(), 1u);
  EXPECT_EQ(store.list[0].password, "rotated");
  EXPECT_EQ(committed, std::vector<QString>{"  Tokyo "});
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines[0], "Storage import added 203.0.113.1:8388 alpn=-");
}

TEST_F(ImportRoad, AnUnreachableServerWaitsForTheUsersAnswer) {
  auto a = server("", "198.51.100.7");
  road.importServer(a, true);
  prober.answer(std::nullopt);
  ASSERT_TRUE(road.pending());
  EXPECT_TRUE(store.list.empty());
  EXPECT_EQ(road.pendingMessage(),
            QString::fromUtf8("We couldn\u2019t reach \u201c198.51.100.7\u201d. Verify the server details and your "
                              "internet connection. You can still add it and try connecting later."));
  // A newer unreachable import replaces the decision; the older is dropped.
  auto b = server("Oslo", "198.51.100.8");
  road.importServer(b, false);
  prober.answer(0);
  EXPECT_EQ(road.pending()->server.host, "198.51.100.8");
  road.confirmPending();
  EXPECT_FALSE(road.pending());
  ASSERT_EQ(store.list.size(), 1u);
  EXPECT_FALSE(store.defaultId);  // this one did not ask to become the default
  road.importServer(a, true);
  prober.answer(std::nullopt);
  road.declinePending();
  road.declinePending();  // nothing pending: nothing happens
  EXPECT_EQ(store.list.size(), 1u);
  QStringList titles = toastTitles();
  EXPECT_TRUE(titles.contains("Added Oslo"));
  EXPECT_TRUE(titles.contains("Didn't add 198.51.100.7"));
}

}  // namespace
}  // namespace vindle::app
