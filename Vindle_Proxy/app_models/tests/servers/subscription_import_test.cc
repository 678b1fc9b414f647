#include "app_models/servers/subscription_import_model.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "app_models/testing/fakes.h"

namespace vindle::app {
namespace {

class FakeFeed final : public SubscriptionFeed {
 public:
  void fetch(const QString& url, Done done) override {
    fetched.push_back(url);
    waiting.push_back(std::move(done));
  }
  FeedStored store(const QString& url, const QString& name, const std::vector<ProxyServer>& servers) override {
    if (!refusal.isEmpty()) return {0, refusal};  // a store that cannot write keeps nothing
    stored.push_back({url, name, servers.size()});
    return int(servers.size());
  }
  struct Stored {
    QString url, name;
    std::size_t count;
  };
  std::vector<QString> fetched;
  std::vector<Done> waiting;
  std::vector<Stored> stored;
  QString refusal;
};

std::vector<ProxyServer> servers(int n) {
  std::vector<ProxyServer> list(std::size_t(n), ProxyServer{});
  for (auto& server : list) server.id = Uuid::random();
  return list;
}

class SubscriptionImport : public ::testing::Test {
 protected:
  testing::FakeScheduler clock;
  ToastCenter toasts{clock};
  FakeFeed feed;
  SubscriptionImportModel model{feed, toasts};
  QSignalSpy changed{&model, &SubscriptionImportModel::serversChanged};
};

TEST_F(SubscriptionImport, StoresTheServersUnderTheSubscriptionAndSaysSo) {
  struct Case {
    const char* name;
    const char* url;
    std::optional<QString> displayName;
    std::optional<int> servers;
    const char* title;
    const char* message;
    const char* storedAs;
  } cases[] = {
      {"named by host", "https://sub.example:8443/list?token=x", std::nullopt, 3, "Imported 3 servers",
       "From subscription sub.example", "sub.example"},
      {"one server", "http://one.example/s", std::nullopt, 1, "Imported 1 server", "From subscription one.example",
       "one.example"},
      {"display name wins", "https://sub.example/a", QStringLiteral("Work"), 2, "Imported 2 servers",
       "From subscription Work", "Work"},
      {"failure stores nothing", "https://down.example/", std::nullopt, std::nullopt, "Subscription failed",
       "The subscription contains no usable servers.", nullptr},
  };
  for (const auto& c : cases) {
    std::size_t storedBefore = feed.stored.size();
    model.importSubscription(QString::fromLatin1(c.url), c.displayName);
    ASSERT_EQ(feed.waiting.size(), 1u) << c.name;
    EXPECT_EQ(feed.stored.size(), storedBefore) << c.name;  // nothing before the fetch answers
    auto done = std::move(feed.waiting.front());
    feed.waiting.clear();
    if (c.servers) done(servers(*c.servers), QString());
    else done(std::nullopt, QStringLiteral("The subscription contains no usable servers."));
    ASSERT_TRUE(toasts.current()) << c.name;
    EXPECT_EQ(toasts.current()->title, QString::fromLatin1(c.title)) << c.name;
    EXPECT_EQ(toasts.current()->message, QString::fromLatin1(c.message)) << c.name;
    toasts.dismiss();
    clock.advance(300);
    if (c.storedAs) {
      ASSERT_EQ(feed.stored.size(), storedBefore + 1) << c.name;
      EXPECT_EQ(feed.stored.back().name, QString::fromLatin1(c.storedAs)) << c.name;
      EXPECT_EQ(feed.stored.back().url, QString::fromLatin1(c.url)) << c.name;
    } else {
      EXPECT_EQ(feed.stored.size(), storedBefore) << c.name;
    }
  }
  EXPECT_EQ(changed.count(), 3);
  EXPECT_EQ(SubscriptionImportModel::subscriptionName(QStringLiteral("https:///nohost"), std::nullopt),
            QStringLiteral("Subscription"));
}

TEST_F(SubscriptionImport, ASubscriptionTheStoreCannotKeepSaysWhyAndChangesNothing) {
  feed.refusal = QStringLiteral("the shared directory /var/lib/vindleproxy does not exist");
  model.importSubscription(QStringLiteral("https://sub.example/list"), std::nullopt);
  ASSERT_EQ(feed.waiting.size(), 1u);
  feed.waiting.front()(servers(2), QString());
  ASSERT_TRUE(toasts.current());
  EXPECT_EQ(toasts.current()->style, Toast::Style::error);
  EXPECT_EQ(toasts.current()->title, QStringLiteral("Couldn't save subscription sub.example"));
  EXPECT_EQ(toasts.current()->message, feed.refusal);
  EXPECT_EQ(changed.count(), 0);
}

TEST_F(SubscriptionImport, UpdatingAllRefetchesEverySavedSubscriptionInOrder) {
  // None saved: an info toast, nothing fetched.
  model.updateAllSubscriptions({});
  ASSERT_TRUE(toasts.current());
  EXPECT_EQ(toasts.current()->style, Toast::Style::info);
  EXPECT_EQ(toasts.current()->title, QStringLiteral("No subscriptions"));
  EXPECT_EQ(toasts.current()->message, QStringLiteral("Add a subscription to update."));
  EXPECT_TRUE(feed.fetched.empty());
  toasts.dismiss();
  clock.advance(300);

  // Two saved: both fetched at once, in stored order; each answer stores its
  // own servers and ends with its own toast, whatever order they come in.
  model.updateAllSubscriptions({QStringLiteral("https://a.example/sub?token=1"), QStringLiteral("https://b.example/")});
  ASSERT_EQ(feed.fetched.size(), 2u);
  EXPECT_EQ(feed.fetched[0], QStringLiteral("https://a.example/sub?token=1"));
  EXPECT_EQ(feed.fetched[1], QStringLiteral("https://b.example/"));
  EXPECT_TRUE(feed.stored.empty());
  feed.waiting[1](servers(1), QString());
  feed.waiting[0](std::nullopt, QStringLiteral("The subscription contains no usable servers."));
  ASSERT_EQ(feed.stored.size(), 1u);
  EXPECT_EQ(feed.stored[0].url, QStringLiteral("https://b.example/"));
  EXPECT_EQ(feed.stored[0].name, QStringLiteral("b.example"));
  EXPECT_EQ(changed.count(), 1);
  ASSERT_TRUE(toasts.current());
  EXPECT_EQ(toasts.current()->title, QStringLiteral("Imported 1 server"));
  ASSERT_EQ(toasts.queue().size(), 1u);
  EXPECT_EQ(toasts.queue().front().title, QStringLiteral("Subscription failed"));
}

TEST_F(SubscriptionImport, AnAnswerAfterTheModelIsGoneIsDropped) {
  auto gone = std::make_unique<SubscriptionImportModel>(feed, toasts);
  gone->importSubscriptionURL(QStringLiteral("https://sub.example/"));
  gone.reset();
  feed.waiting.front()(servers(2), QString());
  EXPECT_TRUE(feed.stored.empty());
  EXPECT_FALSE(toasts.current());
}

}  // namespace
}  // namespace vindle::app
