#include "app_models/servers/server_import_controller.h"

#include <gtest/gtest.h>

#include <functional>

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

  // Imports Tokyo and lets the probe answer, or time out and the person add
  // it anyway; returns every toast shown on the way, in order.
  std::vector<Toast> importTokyo(bool reachable, std::function<void(const ProxyServer&)> committed = {}) {
    road.importServer(server("Tokyo", "203.0.113.1"), true, std::move(committed));
    if (reachable) {
      prober.answer(42);
    } else {
      prober.answer(std::nullopt);
      road.confirmPending();
    }
    std::vector<Toast> shown;
    while (toasts.current()) {
      shown.push_back(*toasts.current());
      toasts.dismiss();
      clock.advance(1000);
    }
    return shown;
  }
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

// The server is stored but its default cannot be written: the import's toast
// says so instead of its plain success, for a reachable server and for one
// added anyway.
TEST_F(ImportRoad, ADefaultTheStoreCannotWriteIsToldInTheImportsToast) {
  store.defaultRefused = true;
  for (bool reachable : {true, false}) {
    store.list.clear();
    const std::vector<Toast> shown = importTokyo(reachable);
    ASSERT_FALSE(shown.empty());
    const Toast& last = shown.back();
    EXPECT_EQ(last.title, "Added Tokyo") << reachable;
    EXPECT_EQ(last.style, Toast::Style::warning) << reachable;
    EXPECT_EQ(last.message.value_or(QString()).toStdString(),
              "The server was saved, but it could not be made the default server; the default is unchanged.")
        << reachable;
    EXPECT_EQ(store.list.size(), 1u) << reachable;
    EXPECT_FALSE(store.defaultId) << reachable;
  }
  int logged = 0;
  for (const auto& line : log.lines) logged += line.endsWith("default server not written") ? 1 : 0;
  EXPECT_EQ(logged, 2);
}

// A store that cannot write (its shared directory unusable) keeps nothing:
// neither a reachable server nor one added anyway is announced as added,
// made the default or handed on, and the toast says why.
TEST_F(ImportRoad, AServerTheStoreCannotKeepIsNeverAnnouncedAsAdded) {
  store.refusal = "the shared directory /var/lib/vindleproxy does not exist";
  int changes = 0;
  QObject::connect(&road, &ServerImportController::serversChanged, [&](const QString&) { ++changes; });
  int committed = 0;
  for (bool reachable : {true, false}) {
    const std::vector<Toast> shown = importTokyo(reachable, [&](const ProxyServer&) { ++committed; });
    ASSERT_FALSE(shown.empty());
    const Toast& last = shown.back();
    EXPECT_EQ(last.style, Toast::Style::error) << reachable;
    EXPECT_EQ(last.title, "Couldn't save Tokyo") << reachable;
    EXPECT_EQ(last.message, QString::fromStdString(store.refusal)) << reachable;
    for (const Toast& t : shown) EXPECT_NE(t.title, "Added Tokyo") << reachable;
  }
  EXPECT_TRUE(store.list.empty());
  EXPECT_FALSE(store.defaultId);
  EXPECT_EQ(committed, 0);
  EXPECT_EQ(changes, 0);
  ASSERT_FALSE(log.lines.empty());
  EXPECT_NE(log.lines.back().indexOf("not stored: the shared directory"), -1) << log.lines.back().toStdString();
}

}  // namespace
}  // namespace vindle::app
