// The free-node, profile DNS, local-DNS hint and panel sign-in pages bind
// their controls to their models: offscreen, over fakes.
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <deque>

#include <gtest/gtest.h>

#include "app/servers/free_nodes_page.h"
#include "app/dns/local_dns_hint_card.h"
#include "app/profiles/profile_dns_page.h"
#include "app/providers/provider_logo.h"
#include "app/providers/provider_directory_page.h"
#include "app/providers/provider_detail_page.h"
#include "app/providers/provider_sign_in_page.h"
#include "app/providers/mullvad_sign_in_page.h"
#include "app/providers/airvpn_sign_in_page.h"
#include "app/providers/ivpn_sign_in_page.h"
#include "app/providers/astrill_sign_in_page.h"
#include "app/providers/panel_sign_in_page.h"
#include "app/dns/smart_dns_page.h"
#include "app_models/dns/local_dns_hint_model.h"
#include "app_models/providers/provider_screens_model.h"
#include "app_models/testing/fake_free_nodes.h"
#include "app_models/testing/fake_profile_service.h"
#include "app_models/testing/fake_smart_dns.h"
#include "app_models/testing/fakes.h"
#include "app_models/testing/sample_server.h"

namespace vindle::app {
namespace {

// A store whose default server is one ordinary server.
void holdDefaultServer(testing::FakeServerStore& store) {
  ProxyServer hk = testing::sampleServer("HK", "hk.example.net", 443);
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
  nodes.done_(0, true);
  QApplication::processEvents();
  EXPECT_TRUE(page.findChild<QPushButton*>(QStringLiteral("importFreeNodes"))->isEnabled());
  EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("importResult"))->text(), FreeNodesSettingsModel::noNodesText());
}

// A switch the settings file refuses: the page's alert says so and the
// switch shows what is stored.
TEST(FreeNodesPage, ASwitchTheStoreRefusesIsToldAndShowsTheStoredValue) {
  testing::FakeFreeNodes nodes;
  nodes.enabled_ = nodes.acknowledged_ = true;
  nodes.refuseWrites = true;
  FreeNodesSettingsModel model(nodes);
  FreeNodesPage page(model);
  page.show();
  QApplication::processEvents();
  page.findChild<QCheckBox*>(QStringLiteral("freeNodesEnabled"))->click();
  QApplication::processEvents();
  auto* alert = page.findChild<QMessageBox*>(QStringLiteral("freeNodesNotSaved"));
  ASSERT_NE(alert, nullptr);
  EXPECT_TRUE(alert->informativeText().contains(QStringLiteral("could not be saved")));
  EXPECT_TRUE(page.findChild<QCheckBox*>(QStringLiteral("freeNodesEnabled"))->isChecked());
  EXPECT_TRUE(nodes.enabled_);
  alert->close();
}

TEST(ProfileDnsPage, ShowsTheSectionOrThePlaceholder) {
  testing::FakeProfileService service;
  const QUuid id =
      service.addDocument(QStringLiteral("dns:\n  enable: true\n  nameserver: ['https://dns.example/dns-query']\n"));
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

// A panel that records what it was asked to sign in with and never answers.
class RecordingPanel final : public PanelAccountService {
 public:
  struct Call {
    std::string panel, email, password;
  };
  std::vector<Call> calls;
  void signInAndImport(std::string panelURL, std::string email, std::string password, QString,
                       Reply) override {
    calls.push_back({std::move(panelURL), std::move(email), std::move(password)});
  }
};

// Input as the window system hands it over: to the window, where the widget
// under the pointer and the focused one are looked up, with no pass of the
// event loop in between (a busy program reads several input events at once).
void clickAt(QWidget* top, QPoint at) {
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent event(type, at, top->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(top->windowHandle(), &event);
  }
}
void typeText(QWidget* top, const QString& text) {
  for (QChar c : text) {
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
      QKeyEvent event(type, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QCoreApplication::sendEvent(top->windowHandle(), &event);
    }
  }
}

// Every key rebuilds the form. Keys and clicks aimed at the places the form
// showed before must reach its fields and its button even when they all come
// before the loop runs again: nothing may fall through a rebuilt row that is
// not shown or placed yet.
TEST(PanelSignInPage, InputReadInOneGoReachesTheRebuiltForm) {
  providers::Provider provider;
  provider.id = std::string(providers::XboardClient::kID);
  provider.name = "V2Board / Xboard";
  RecordingPanel panel;
  PanelSignInModel model(provider, panel);
  PanelSignInPage page(model, [] {});
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  QApplication::processEvents();
  std::deque<QPoint> places;
  for (const char* name : {"panel.address", "panel.email", "panel.password", "panel.signIn"}) {
    auto* widget = page.findChild<QWidget*>(QString::fromLatin1(name));
    ASSERT_TRUE(widget && widget->isVisible()) << name;
    places.push_back(widget->mapTo(&page, widget->rect().center()));
  }
  for (const QString& text : {QStringLiteral("panel.example.com"), QStringLiteral(" someone@example.com "),
                              QStringLiteral("not a real password")}) {
    clickAt(&page, places.front());
    places.pop_front();
    typeText(&page, text);
  }
  clickAt(&page, places.front());
  ASSERT_EQ(panel.calls.size(), 1u) << "the sign-in click was lost";
  EXPECT_EQ(panel.calls[0].panel, "https://panel.example.com");
  EXPECT_EQ(panel.calls[0].email, "someone@example.com");
  EXPECT_EQ(panel.calls[0].password, "not a real password");
  QApplication::processEvents();
}

}  // namespace
}  // namespace vindle::app
