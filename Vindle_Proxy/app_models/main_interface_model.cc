#include "app_models/main_interface_model.h"

namespace vindle::app {

const std::vector<SidebarEntry>& sidebarEntries() {
  static const std::vector<SidebarEntry> entries = {
      {QString(), QStringLiteral("Connect"), QStringLiteral("bolt.shield.fill"), tab::kConnect},
      {QStringLiteral("Configuration"), QStringLiteral("Servers"), QStringLiteral("server.rack"), tab::kServers},
      {QStringLiteral("Configuration"), QStringLiteral("Routing"), QStringLiteral("arrow.triangle.branch"),
       tab::kRouting},
      {QStringLiteral("Configuration"), QStringLiteral("Shield"), QStringLiteral("shield.checkered"), tab::kShield},
      {QStringLiteral("App"), QStringLiteral("Settings"), QStringLiteral("gearshape"), tab::kSettings},
      {QStringLiteral("App"), QStringLiteral("Data & Privacy"), QStringLiteral("externaldrive"), tab::kDataPrivacy},
      {QStringLiteral("App"), QStringLiteral("Account"), QStringLiteral("person.crop.circle"), tab::kAccount},
      {QStringLiteral("App"), QStringLiteral("About"), QStringLiteral("info.circle"), tab::kAbout},
  };
  return entries;
}

MainInterfaceModel::MainInterfaceModel(Preferences& preferences, QObject* parent)
    : QObject(parent), preferences_(preferences) {}

int MainInterfaceModel::lastTab() const {
  auto stored = preferences_.integer(QString::fromLatin1(kLastTabKey)).value_or(0);
  if (stored < INT32_MIN || stored > INT32_MAX) return 0;
  return static_cast<int>(stored);
}

void MainInterfaceModel::setSelectedTab(int tab) {
  if (tab == selectedTab_) return;
  selectedTab_ = tab;
  preferences_.setInteger(QString::fromLatin1(kLastTabKey), tab);
  emit selectedTabChanged(tab);
}

void MainInterfaceModel::selectSidebarRow(std::optional<int> tab) {
  if (tab) setSelectedTab(*tab);
}

bool MainInterfaceModel::hasEntry(int tab) {
  for (const auto& entry : sidebarEntries()) {
    if (entry.tab == tab) return true;
  }
  return false;
}

void MainInterfaceModel::restoreTab() {
  int last = lastTab();
  if (selectedTab_ != last) setSelectedTab(last);
  if (selectedTab_ == tab::kMore) setSelectedTab(tab::kSettings);
}

void MainInterfaceModel::openTab(int tab) { setSelectedTab(tab == tab::kMore ? tab::kSettings : tab); }

void MainInterfaceModel::addServerRequested() { setSelectedTab(tab::kServers); }

}  // namespace vindle::app
