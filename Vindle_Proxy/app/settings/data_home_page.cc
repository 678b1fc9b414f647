#include "app/settings/data_home_page.h"

#include <QVBoxLayout>

#include "app/inspection/data_screens.h"
#include "app/shell/destinations.h"
#include "app/shell/rows.h"

namespace vindle::app {

DataHomePage::DataHomePage(const Destinations& destinations, DataActions actions, QWidget* parent)
    : SectionedPage(QStringLiteral("dataHomePage"), parent), destinations_(destinations), actions_(std::move(actions)) {
  setWindowTitle(tr("Data"));
  rebuild();
}

void DataHomePage::setActions(DataActions actions) {
  actions_ = std::move(actions);
  rebuild();
}

void DataHomePage::rebuild() {
  clearSections();
  auto chevron = [&](QVBoxLayout* section, const QString& title, const char* symbol, const QString& id) {
    ChevronRow* row = destinationRow(destinations_, id, title, QString::fromLatin1(symbol), this);
    if (!row) return;  // a screen not built has no row
    row->setObjectName(id + QStringLiteral("Row"));
    section->addWidget(row);
  };
  auto button = [&](QVBoxLayout* section, const QString& title, const char* symbol, std::function<void()> action,
                    bool destructive = false) {
    auto* row = new ActionRow(title, QString::fromLatin1(symbol), destructive, this);
    QObject::connect(row, &ActionRow::activated, this, std::move(action));
    section->addWidget(row);
  };
  const auto id = [](const char* name) { return QString::fromLatin1(name); };

  QVBoxLayout* first = addSection();
  chevron(first, tr("Sync Folder"), "folder.badge.sync", QStringLiteral("icloudSync"));
  chevron(first, tr("Diagnostics"), "hammer", id(data_destination::kDiagnostics));
  if (first->count() == 0) first->parentWidget()->parentWidget()->hide();

  if (actions_.importServers || actions_.exportServers || actions_.deleteServers) {
    QVBoxLayout* servers = addSection(tr("SERVERS"));
    auto* overwrite = new ToggleRow(tr("Overwrite Server"), overwrite_, QStringLiteral("arrow.triangle.2.circlepath"), this);
    QObject::connect(overwrite, &ToggleRow::toggled, this, [this](bool on) { overwrite_ = on; });
    servers->addWidget(overwrite);
    if (actions_.importServers) {
      button(servers, tr("Import Servers\u2026"), "square.and.arrow.down", [this] { actions_.importServers(overwrite_); });
    }
    if (actions_.exportServers) button(servers, tr("Export Servers\u2026"), "square.and.arrow.up", actions_.exportServers);
    if (actions_.deleteServers) button(servers, tr("Delete Local Servers"), "trash", actions_.deleteServers, true);
  }
  if (actions_.backUp || actions_.restore) {
    QVBoxLayout* backup = addSection(
        tr("BACKUP & RESTORE"),
        tr("Saves the servers you added \u2014 including passwords \u2014 and your settings to a file you can move to "
           "another device.") +
            QLatin1Char(' ') + tr("Keep the file somewhere safe: anyone who opens it can use your servers."));
    if (actions_.backUp) button(backup, tr("Back Up All Data\u2026"), "arrow.down.doc", actions_.backUp);
    if (actions_.restore) button(backup, tr("Restore from Backup\u2026"), "arrow.up.doc", [this] { actions_.restore(overwrite_); });
  }

  QVBoxLayout* statistics = addSection(tr("STATISTICS"));
  chevron(statistics, tr("Statistics"), "chart.bar", id(data_destination::kStatistics));
  chevron(statistics, tr("Data Insights"), "chart.pie.fill", id(data_destination::kInsights));

  QVBoxLayout* logging = addSection(tr("LOGGING"));
  // No "Auto Delete" row: nothing would act on its choice yet, and a
  // control without effect misleads.
  chevron(logging, tr("Network Activity"), "antenna.radiowaves.left.and.right", QStringLiteral("networkActivity"));
  chevron(logging, tr("HTTP Inspector"), "magnifyingglass", QStringLiteral("httpInspector"));
  chevron(logging, tr("Proxy"), "network", id(data_destination::kProxyLog));
  chevron(logging, tr("DNS"), "globe", id(data_destination::kDnsLog));
}

}  // namespace vindle::app
