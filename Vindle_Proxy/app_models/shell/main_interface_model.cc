#include "app_models/shell/main_interface_model.h"

#include "app_models/shell/assign_changed.h"

namespace vindle::app {

const std::vector<SidebarEntry>& sidebarEntries() {
  // Titles and group names are keys of the string tables (marked for the
  // extraction script); symbols are icon names.
  static constexpr const char* configuration = QT_TR_NOOP("Configuration");
  static constexpr const char* app = QT_TR_NOOP("App");
  static const std::vector<SidebarEntry> entries = {
      {"", QT_TR_NOOP("Connect"), QStringLiteral("bolt.shield.fill"), tab::kConnect},
      {configuration, QT_TR_NOOP("Servers"), QStringLiteral("server.rack"), tab::kServers},
      {configuration, QT_TR_NOOP("Routing"), QStringLiteral("arrow.triangle.branch"), tab::kRouting},
      {configuration, QT_TR_NOOP("Shield"), QStringLiteral("shield.checkered"), tab::kShield},
      {app, QT_TR_NOOP("Settings"), QStringLiteral("gearshape"), tab::kSettings},
      {app, QT_TR_NOOP("Data & Privacy"), QStringLiteral("externaldrive"), tab::kDataPrivacy},
      {app, QT_TR_NOOP("Account"), QStringLiteral("person.crop.circle"), tab::kAccount},
      {app, QT_TR_NOOP("About"), QStringLiteral("info.circle"), tab::kAbout},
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
  if (!assignChanged(selectedTab_, tab)) return;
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

QByteArray MainInterfaceModel::windowGeometry() const {
  auto stored = preferences_.string(QString::fromLatin1(kWindowGeometryKey));
  return stored ? QByteArray::fromBase64(stored->toLatin1()) : QByteArray();
}

void MainInterfaceModel::setWindowGeometry(const QByteArray& geometry) {
  preferences_.setString(QString::fromLatin1(kWindowGeometryKey), QString::fromLatin1(geometry.toBase64()));
}

void MainInterfaceModel::addServerRequested() { setSelectedTab(tab::kServers); }

}  // namespace vindle::app
