// The free-node, profile DNS and local-DNS hint pages bind their controls to
// their models: offscreen, over fakes.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/free_nodes_page.h"
#include "app/local_dns_hint_card.h"
#include "app/profile_dns_page.h"
#include "app/smart_dns_pages.h"
#include "app_models/local_dns_hint_model.h"
#include "app_models/testing/fake_free_nodes.h"
#include "app_models/testing/fake_profile_service.h"
#include "app_models/testing/fake_smart_dns.h"
#include "app_models/testing/fakes.h"

namespace vindle::app {
namespace {

// A store whose default server is one ordinary server.
void holdDefaultServer(testing::FakeServerStore& store) {
  ProxyServer hk;
  hk.id = Uuid::random();
  hk.name = "HK";
  hk.host = "hk.example.net";
  hk.port = 443;
  store.list = {hk};
  store.defaultId = hk.id;
}

TEST(FreeNodesPage, TheSwitchAsksFirstAndAcceptingShowsTheFeeds) {
  for (bool accept : {false, true}) {
    testing::FakeFreeNodes nodes;
    FreeNodesSettingsModel model(nodes);
    FreeNodesPage page(model);
    page.show();
    EXPECT_EQ(page.findChild<QPushButton*>(QStringLiteral("importFreeNodes")), nullptr);
    page.findChild<QCheckBox*>(QStringLiteral("freeNodesEnabled"))->click();
    QMessageBox* box = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (box = page.findChild<QMessageBox*>(QStringLiteral("freeNodesDisclosure"))); }));
    EXPECT_EQ(box->text(), FreeNodesSettingsModel::disclosureText());
    EXPECT_TRUE(nodes.writes.isEmpty());
    box->findChild<QPushButton*>(accept ? QStringLiteral("acceptDisclosure") : QStringLiteral("declineDisclosure"))
        ->click();
    QApplication::processEvents();
    EXPECT_EQ(page.findChild<QCheckBox*>(QStringLiteral("freeNodesEnabled"))->isChecked(), accept);
    EXPECT_EQ(page.findChild<QPushButton*>(QStringLiteral("importFreeNodes")) != nullptr, accept);
    EXPECT_EQ(page.findChild<QWidget*>(QStringLiteral("feed.builtin")) != nullptr, accept);
    EXPECT_EQ(nodes.enabled_, accept);
    EXPECT_EQ(nodes.acknowledged_, accept);
  }
}

TEST(FreeNodesPage, ImportButtonWaitsForTheRunningImport) {
  testing::FakeFreeNodes nodes;
  nodes.enabled_ = nodes.acknowledged_ = true;
  FreeNodesSettingsModel model(nodes);
  FreeNodesPage page(model);
  page.show();
  page.findChild<QPushButton*>(QStringLiteral("importFreeNodes"))->click();
  QApplication::processEvents();
  EXPECT_FALSE(page.findChild<QPushButton*>(QStringLiteral("importFreeNodes"))->isEnabled());
  nodes.done_(0);
  QApplication::processEvents();
  EXPECT_TRUE(page.findChild<QPushButton*>(QStringLiteral("importFreeNodes"))->isEnabled());
  EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("importResult"))->text(), FreeNodesSettingsModel::noNodesText());
}

TEST(ProfileDnsPage, ShowsTheSectionOrThePlaceholder) {
  testing::FakeProfileService service;
  const QUuid id = QUuid::createUuid();
  service.documents[id] = QStringLiteral("dns:\n  enable: true\n  nameserver: ['https://dns.example/dns-query']\n");
  ProfileDnsPage page(id, service);
  page.show();
  QApplication::processEvents();
  EXPECT_NE(page.findChild<QWidget*>(QStringLiteral("dnsRow.https://dns.example/dns-query")), nullptr);
  EXPECT_EQ(page.findChild<QWidget*>(QStringLiteral("noDnsBlock")), nullptr);
  service.documents[id] = QStringLiteral("proxies: []\n");
  page.hide();
  page.show();
  QApplication::processEvents();
  EXPECT_NE(page.findChild<QWidget*>(QStringLiteral("noDnsBlock")), nullptr);
}

TEST(LocalDnsHintCard, TheButtonTurnsTheCardIntoTheConfirmation) {
  testing::FakeServerStore store;
  testing::FakeConnection connection;
  holdDefaultServer(store);
  LocalDnsHintModel model(store, connection);
  model.setResolverName(QStringLiteral("Cloudflare"));
  model.refresh();
  LocalDnsHintCard card(model);
  card.show();
  auto* button = card.findChild<QPushButton*>(QStringLiteral("enableLocalResolution"));
  ASSERT_TRUE(button);
  button->click();
  QApplication::processEvents();
  EXPECT_EQ(store.list[0].dnsResolverOverride, std::optional<std::string>("local"));
  EXPECT_TRUE(card.isVisible());
  EXPECT_EQ(card.findChild<QPushButton*>(QStringLiteral("enableLocalResolution")), nullptr);
  EXPECT_NE(card.findChild<QLabel*>(QStringLiteral("localDnsHintConfirmation")), nullptr);
}

TEST(LocalDnsHintCard, TheSmartDnsPageShowsTheOfferUnderTheResolverInForce) {
  testing::FakeSmartDns dns;
  testing::FakeServerStore store;
  testing::FakeConnection connection;
  holdDefaultServer(store);
  SmartDnsSettingsModel settings(dns);
  SmartDnsPage page(settings, {});
  LocalDnsHintModel hint(store, connection);
  page.setLocalDnsHint(hint);
  page.show();
  QPushButton* button = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    button = page.findChild<QPushButton*>(QStringLiteral("enableLocalResolution"));
    return button && button->isVisible();
  }));
  EXPECT_TRUE(hint.offerTitle().contains(QStringLiteral("HK")));
  button->click();
  EXPECT_EQ(store.list[0].dnsResolverOverride, std::optional<std::string>("local"));
}

}  // namespace
}  // namespace vindle::app
