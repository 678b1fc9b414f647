#include "app/inspection/diagnostics_page.h"

#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>
#include <QMessageBox>
#include <QPushButton>

#include "app/inspection/data_screens.h"
#include "app/platform/exported_file.h"
#include "app/shell/choice_list_page.h"
#include "app/shell/destinations.h"
#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

using namespace palette;

DiagnosticsPage::DiagnosticsPage(std::unique_ptr<DiagnosticsModel> model, const Destinations& destinations,
                                 QWidget* parent)
    : SectionedPage(QStringLiteral("diagnosticsPage"), parent),
      model_(std::move(model)),
      destinations_(destinations) {
  setWindowTitle(tr("Diagnostics"));
  QObject::connect(model_.get(), &DiagnosticsModel::changed, this, &DiagnosticsPage::onChanged);
  QObject::connect(model_.get(), &DiagnosticsModel::exported, this,
                   [this](const QString& path) { offerExportedFile(this, path); });
  rebuild();
  refreshOnShow(this, [this] { model_->loadConfig(); });
}

void DiagnosticsPage::onChanged() {
  rebuild();
  if (auto message = model_->message(); message && !alertOpen_ && isVisible()) {
    alertOpen_ = true;
    QMessageBox box(QMessageBox::Information, tr("Diagnostics"), *message,
                    QMessageBox::Ok, this);
    showPlainText(&box);
    box.exec();
    alertOpen_ = false;
    model_->dismissMessage();
  }
}

void DiagnosticsPage::rebuild() {
  clearSections();
  const ColourScheme scheme = currentScheme();
  const DiagnosticsModel& m = *model_;

  QVBoxLayout* control = addSection(tr("CONTROL"));
  if (!m.config()) {
    control->addWidget(plainLabel(tr("No active configuration"), TextStyle::body, textSecondary(scheme), this));
  } else {
    auto* logging = new ToggleRow(tr("Enable Logging"), m.config()->enabled, std::nullopt, this);
    logging->setObjectName(QStringLiteral("enableLogging"));
    QObject::connect(logging, &ToggleRow::toggled, model_.get(), &DiagnosticsModel::setLoggingEnabled);
    control->addWidget(logging);
    if (const auto& problem = m.saveProblem()) {
      auto* line = plainLabel(*problem, TextStyle::caption, palette::systemRed(scheme), this);
      line->setWordWrap(true);
      line->setObjectName(QStringLiteral("diagnosticsSaveProblem"));
      control->addWidget(line);
    }
    auto* frequency = new ClickableSurface(
        [this] {
          auto* picker = new ChoiceListPage(
              tr("Rolling Frequency"), DiagnosticsModel::rollingFrequencies(),
              [this] { return model_->config() ? model_->config()->rollingFrequency : QString(); },
              [this](const QString& choice) { model_->setRollingFrequency(choice); });
          picker->setOptionTitles(&DiagnosticsModel::rollingFrequencyTitle);
          picker->setAttribute(Qt::WA_DeleteOnClose);
          picker->setWindowModality(Qt::WindowModal);
          picker->setParent(this, Qt::Dialog);
          picker->resize(360, 260);
          picker->show();
        },
        {}, this);
    frequency->setObjectName(QStringLiteral("rollingFrequency"));
    auto* h = bareLine(frequency);
    h->addWidget(new ValueRow(tr("Rolling Frequency"), DiagnosticsModel::rollingFrequencyTitle(m.config()->rollingFrequency),
                              QStringLiteral("clock.arrow.circlepath"), frequency));
    control->addWidget(frequency);
  }

  QVBoxLayout* system = addSection(tr("SYSTEM"));
  system->addWidget(new ValueRow(tr("Address"), m.address(), QStringLiteral("network"), this));
  system->addWidget(new ValueRow(tr("Network"), m.networkType(), QStringLiteral("wifi"), this));
  if (auto* routes = destinationRow(destinations_, QString::fromLatin1(data_destination::kRouteTable),
                                    tr("Route Table"), QStringLiteral("list.bullet.rectangle.fill"), this)) {
    routes->setObjectName(QStringLiteral("routeTableRow"));
    system->addWidget(routes);
  }

  QVBoxLayout* memory = addSection(tr("MEMORY"));
  memory->addWidget(new ValueRow(tr("RSS Usage"), m.residentText(), QStringLiteral("memorychip"), this));
  memory->addWidget(new ValueRow(tr("Virtual Usage"), m.virtualText(), QStringLiteral("memorychip"), this));

  QVBoxLayout* vpn = addSection(tr("VPN"));
  if (auto* logs = destinationRow(destinations_, QString::fromLatin1(data_destination::kVpnLog),
                                  tr("VPN Logs"), QStringLiteral("doc.text.fill"), this)) {
    logs->setObjectName(QStringLiteral("vpnLogsRow"));
    vpn->addWidget(logs);
  }
  vpn->addWidget(new ValueRow(tr("Proxy Settings"), tr("System-managed"), QStringLiteral("gearshape"), this));

  auto* clear = new QPushButton(tr("Clear All Logs"), this);
  clear->setObjectName(QStringLiteral("clearAllLogs"));
  QPalette red = clear->palette();
  red.setColor(QPalette::ButtonText, systemRed(scheme));
  clear->setPalette(red);
  QObject::connect(clear, &QPushButton::clicked, this, [this] {
    QMessageBox box(QMessageBox::Warning, tr("Clear all logs?"),
                    tr("This permanently removes all diagnostic and HTTP logs. This can't be undone."),
                    QMessageBox::Cancel, this);
    QPushButton* confirm = box.addButton(tr("Clear All Logs"), QMessageBox::DestructiveRole);
    box.exec();
    if (box.clickedButton() == confirm) model_->clearAllLogs();
  });
  addSection()->addWidget(clear);

  auto* share = new QPushButton(symbolIcon(QStringLiteral("square.and.arrow.up"), brandPrimary(scheme), 16),
                                tr("Export & Share Logs").replace(QLatin1Char('&'), QLatin1String("&&")), this);
  share->setObjectName(QStringLiteral("exportLogs"));
  QObject::connect(share, &QPushButton::clicked, model_.get(), &DiagnosticsModel::exportLogs);
  addSection({}, tr("Exports all logs as a text file you can attach to a message or keep."))->addWidget(share);
}

}  // namespace vindle::app
