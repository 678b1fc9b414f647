// The on-demand page's binding: the switch shows the sections, a row click
// stores the choice, the domain list adds and deletes, and a failed apply
// shows its message.

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/routing/on_demand_page.h"
#include "app/shell/rows.h"

namespace vindle::app {
namespace {

struct Store final : OnDemandStore {
  Loaded loaded{Found::entry, {}};
  std::vector<std::pair<bool, QString>> applied;
  std::optional<QString> applyError;
  Loaded load() override { return loaded; }
  bool save(const OnDemandSettings& settings) override {
    loaded.settings = settings;
    return true;
  }
  void apply(bool enabled, const QString& interface, std::function<void(std::optional<QString>)> done) override {
    applied.emplace_back(enabled, interface);
    done(applyError);
  }
};

TEST(OnDemandPage, TheSwitchRowsAndDomainsReachTheStore) {
  Store store;
  OnDemandPage page(store);
  page.show();
  auto* enable = page.findChild<ToggleRow*>(QStringLiteral("enableOnDemand"));
  ASSERT_TRUE(enable);
  EXPECT_EQ(page.findChildren<QWidget*>(QStringLiteral("onDemandChoice")).size(), 0);
  enable->toggle()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return page.findChildren<QWidget*>(QStringLiteral("onDemandChoice")).size() == 3; }));
  EXPECT_TRUE(store.loaded.settings.enabled);
  EXPECT_EQ(store.applied.back(), (std::pair<bool, QString>{true, "Always"}));

  QWidget* wifiOnly = page.findChildren<QWidget*>(QStringLiteral("onDemandChoice")).at(1);
  QTest::mouseClick(wifiOnly, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return store.loaded.settings.interface == "Wi-Fi Only"; }));
  ASSERT_TRUE(QTest::qWaitFor([&] {
    auto rows = page.findChildren<QWidget*>(QStringLiteral("onDemandChoice"));
    return rows.size() == 3 && rows.at(1)->findChild<QLabel*>(QStringLiteral("checkmark")) != nullptr;
  }));

  QWidget* domains = page.openDomainRules();
  auto* field = domains->findChild<QLineEdit*>(QStringLiteral("newDomain"));
  auto* add = domains->findChild<QToolButton*>(QStringLiteral("addDomain"));
  ASSERT_TRUE(field && add);
  add->click();  // empty: nothing
  QTest::keyClicks(field, QStringLiteral("*.corp.example"));
  add->click();
  EXPECT_TRUE(field->text().isEmpty());
  EXPECT_EQ(store.loaded.settings.domainRules, std::vector<std::string>{"*.corp.example"});
  const auto applies = store.applied.size();
  domains->findChild<QToolButton*>(QStringLiteral("deleteDomain"))->click();
  EXPECT_TRUE(store.loaded.settings.domainRules.empty());
  EXPECT_EQ(store.applied.size(), applies);  // the list is stored, not applied
}

TEST(OnDemandPage, AFailedApplyShowsItsMessageAndKeepsTheValue) {
  Store store;
  store.applyError = QStringLiteral("VPN manager is not loaded.");
  OnDemandPage page(store);
  page.show();
  QString shown;
  // Reads and closes the alert once it is up.
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, &page, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      shown = box->text();
      box->accept();
    }
  });
  closer.start(50);
  page.findChild<ToggleRow*>(QStringLiteral("enableOnDemand"))->toggle()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, 20000));
  EXPECT_EQ(shown, QStringLiteral("VPN manager is not loaded."));
  EXPECT_TRUE(store.loaded.settings.enabled);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page.model().errorMessage().has_value(); }));
}

}  // namespace
}  // namespace vindle::app
