// The DNS and tunnel settings pages bind their inputs to their models:
// offscreen, over fakes of the stores.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

#include "app/dns/smart_dns_page.h"
#include "app/routing/tunnel_options_page.h"
#include "app_models/testing/fake_smart_dns.h"

namespace vindle::app {
namespace {

class MemoryTunnelOptions final : public TunnelOptionsStore {
 public:
  std::map<TunnelSwitch, bool> values;
  qint64 stored = 0;
  bool value(TunnelSwitch key) const override { return values.count(key) != 0 && values.at(key); }
  bool setValue(TunnelSwitch key, bool on) override {
    if (refuseWrites) return false;
    values[key] = on;
    return true;
  }
  qint64 port() const override { return stored; }
  bool setPort(qint64 port) override {
    if (refuseWrites) return false;
    stored = port;
    return true;
  }
  bool refuseWrites = false;  // the settings file refuses every write
};

TEST(TunnelOptionsPage, LocalProxySwitchShowsThePortFieldWhichStoresWhatItKeeps) {
  MemoryTunnelOptions store;
  TunnelOptionsModel model(store);
  TunnelOptionsPage page(model);
  page.show();
  EXPECT_EQ(page.findChild<QLineEdit*>(QStringLiteral("localProxyPort")), nullptr);
  auto* proxy = page.findChild<QCheckBox*>(QStringLiteral("tunnelSwitch%1").arg(int(TunnelSwitch::localProxy)));
  ASSERT_NE(proxy, nullptr);
  proxy->click();
  EXPECT_TRUE(store.value(TunnelSwitch::localProxy));
  QApplication::processEvents();
  auto* port = page.findChild<QLineEdit*>(QStringLiteral("localProxyPort"));
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->text(), "7890");
  port->selectAll();
  QTest::keyClicks(port, QStringLiteral("80a80"));
  EXPECT_EQ(store.stored, 8080);
  EXPECT_EQ(port->text(), "8080");
}

TEST(SmartDnsPage, SwitchHidesTheFormAndReturnAppliesTheTypedServers) {
  testing::FakeSmartDns dns;
  dns.providerValue = QStringLiteral("custom");
  SmartDnsSettingsModel model(dns);
  int catalogueOpened = 0;
  SmartDnsPage page(model, [&] { ++catalogueOpened; });
  page.show();
  auto* primary = page.findChild<QLineEdit*>(QStringLiteral("primaryServer"));
  ASSERT_NE(primary, nullptr);
  EXPECT_TRUE(primary->isEnabled());
  primary->clear();
  QTest::keyClicks(primary, QStringLiteral("tls://9.9.9.9"));
  QTest::keyClick(primary, Qt::Key_Return);
  EXPECT_EQ(dns.servers, (QStringList{"tls://9.9.9.9", "1.0.0.1"}));
  EXPECT_EQ(dns.applies, 1);

  page.findChild<QPushButton*>(QStringLiteral("browseCatalogue"))->click();
  EXPECT_EQ(catalogueOpened, 1);

  page.findChild<QCheckBox*>(QStringLiteral("smartDnsToggle"))->click();
  EXPECT_FALSE(dns.enabledValue);
  EXPECT_FALSE(primary->isVisibleTo(&page));

  // A preset makes the fields read-only.
  page.findChild<QCheckBox*>(QStringLiteral("smartDnsToggle"))->click();
  auto* provider = page.findChild<QComboBox*>(QStringLiteral("smartDnsProvider"));
  provider->setCurrentIndex(provider->findData(QStringLiteral("google")));
  emit provider->activated(provider->currentIndex());
  EXPECT_EQ(dns.providerValue, "google");
  EXPECT_FALSE(primary->isEnabled());
  EXPECT_EQ(primary->text(), "8.8.8.8");
}

// The settings file refuses: the page's alert says so, the switch and the
// provider show what is stored.
TEST(SmartDnsPage, AChangeTheStoreRefusesIsToldAndTheStoredValuesStayShown) {
  testing::FakeSmartDns dns;
  dns.refuseWrites = true;
  SmartDnsSettingsModel model(dns);
  SmartDnsPage page(model, {});
  page.show();
  auto* toggle = page.findChild<QCheckBox*>(QStringLiteral("smartDnsToggle"));
  toggle->click();
  auto* alert = page.findChild<QMessageBox*>(QStringLiteral("smartDnsNotSaved"));
  ASSERT_NE(alert, nullptr);
  EXPECT_TRUE(alert->informativeText().contains(QStringLiteral("could not be saved")));
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_TRUE(dns.enabledValue);
  alert->close();
  delete alert;

  auto* provider = page.findChild<QComboBox*>(QStringLiteral("smartDnsProvider"));
  provider->setCurrentIndex(provider->findData(QStringLiteral("google")));
  emit provider->activated(provider->currentIndex());
  EXPECT_NE(page.findChild<QMessageBox*>(QStringLiteral("smartDnsNotSaved")), nullptr);
  EXPECT_EQ(provider->currentData().toString(), "cloudflare");
  EXPECT_EQ(page.findChild<QLineEdit*>(QStringLiteral("primaryServer"))->text(), "1.1.1.1");
  EXPECT_EQ(dns.applies, 0);
}

}  // namespace
}  // namespace vindle::app
