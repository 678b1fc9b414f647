#include "app/profiles/import_report_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/profiles/profile_widgets.h"
#include "app/profiles/yaml_viewer_page.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

using namespace palette;

ImportReportPage::ImportReportPage(ImportReportModel& model, ProfileService& service, ToastCenter& toasts,
                                   QWidget* parent)
    : QWidget(parent), model_(model), service_(service), toasts_(toasts) {
  setObjectName(QStringLiteral("importReport"));
  auto* outer = bareColumn(this);
  column_ = paddedScrollColumn(outer, this, 16);
  connect(&model_, &ImportReportModel::changed, this, &ImportReportPage::rebuild);
  rebuild();
}

void ImportReportPage::openYAML() {
  const auto& r = model_.report();
  auto* dialog = closingSheet(this, r.profileName);
  auto* layout = bareColumn(dialog);
  layout->addWidget(new YamlViewerPage(r.profileID, r.profileName, model_.jumpToLine(), service_, toasts_, true, dialog));
  connect(dialog, &QDialog::finished, &model_, &ImportReportModel::yamlClosed);
  dialog->open();
}

// The summary; then what a configuration file brought, or why a download
// held no proxies, or what the profile holds; the reader's warnings; the
// actions.
void ImportReportPage::rebuild() {
  clearLayout(column_);
  const ProfileImportReport& r = model_.report();
  addSummary(r);
  if (auto problem = model_.routingProblem()) {
    auto* banner = new InlineBanner(*problem, BannerStyle::warning);
    banner->setObjectName(QStringLiteral("routingProblem"));
    column_->addWidget(banner);
  }
  if (model_.isConfigEntry()) {
    addConfigEntry(r);
    addGroups(r);
  } else if (r.proxies == 0) {
    addNoProxies(r);
  } else {
    addContents(r);
    addGroups(r);
    if (r.traffic) column_->addWidget(makeSubscriptionUsageCard(*r.traffic, nullptr));
    addProviders(r);
    addSkipped(r);
  }
  addFindings(r);
  addActions();
  column_->addStretch(1);
}

void ImportReportPage::addSummary(const ProfileImportReport& r) {
  const ColourScheme scheme = currentScheme();
  auto* box = new QWidget;
  auto* c = new QVBoxLayout(box);
  c->setSpacing(12);
  auto* icon = new QLabel(box);
  const bool errors = r.hasErrors() || model_.routingProblem().has_value();
  icon->setPixmap(symbolIcon(errors ? QStringLiteral("exclamationmark.triangle.fill")
                                    : QStringLiteral("checkmark.circle.fill"),
                             errors ? warning() : success(), 88)
                      .pixmap(44, 44));
  icon->setAccessibleName(errors ? tr("Imported with errors") : tr("Import succeeded"));
  icon->setAlignment(Qt::AlignCenter);
  c->addWidget(icon);
  auto* title = textLabel(model_.titleLine(), TextStyle::headline, std::nullopt, box);
  title->setAlignment(Qt::AlignCenter);
  title->setObjectName(QStringLiteral("reportTitle"));
  c->addWidget(title);
  auto* duration = textLabel(model_.durationLine(), TextStyle::caption, textSecondary(scheme), box);
  duration->setAlignment(Qt::AlignCenter);
  c->addWidget(duration);
  column_->addWidget(new Card(box));
}

void ImportReportPage::addConfigEntry(const ProfileImportReport& r) {
  const ColourScheme scheme = currentScheme();
  const QColor brand = brandPrimary(scheme);
  auto* box = new QWidget;
  auto* c = new QVBoxLayout(box);
  c->setSpacing(12);
  c->addWidget(sectionHeader(tr("Configuration file"), box));
  auto* line = textLabel(ImportReportModel::configEntryLine(), TextStyle::caption, textSecondary(scheme), box);
  line->setWordWrap(true);
  c->addWidget(line);
  auto* tiles = new QHBoxLayout;
  tiles->setSpacing(12);
  tiles->addWidget(new StatTile(tr("Rules"), QString::number(r.rules), QStringLiteral("list.bullet.rectangle"), brand, box));
  tiles->addWidget(new StatTile(tr("Groups"), QString::number(r.groups.size()), QStringLiteral("square.stack.3d.up"),
                                brand, box));
  c->addLayout(tiles);
  box->setObjectName(QStringLiteral("configEntry"));
  column_->addWidget(new Card(box));
}

void ImportReportPage::addGroups(const ProfileImportReport& r) {
  if (r.groups.isEmpty()) return;
  const QColor brand = brandPrimary(currentScheme());
  auto* box = new QWidget;
  auto* c = new QVBoxLayout(box);
  c->addWidget(sectionHeader(tr("Policy groups"), box));
  auto* pills = new QWidget(box);
  auto* flow = new FlowLayout(6, pills);
  for (const auto& name : r.groups) flow->addWidget(new Pill(name, brand, false, pills));
  c->addWidget(pills);
  column_->addWidget(new Card(box));
}

void ImportReportPage::addNoProxies(const ProfileImportReport& r) {
  const ColourScheme scheme = currentScheme();
  auto* box = new QWidget;
  auto* c = new QVBoxLayout(box);
  c->addWidget(new EmptyStateView(
      QStringLiteral("questionmark.folder"), tr("This doesn't look like a proxy subscription"),
      tr("Vindle downloaded the link but found no proxies. Providers sometimes hand out a login page instead of the "
         "subscription \u2014 copy the link from the \"Clash\" or \"Stash\" button in your provider's dashboard."),
      std::nullopt, {}, box));
  if (!r.rawPreview.isEmpty()) {
    c->addWidget(textLabel(tr("What we received"), TextStyle::caption, textSecondary(scheme), box));
    auto* preview = textLabel(r.rawPreview, TextStyle::captionMono, textTertiary(scheme), box);
    preview->setTextInteractionFlags(Qt::TextSelectableByMouse);
    c->addWidget(preview);
  }
  column_->addWidget(new Card(box));
}

void ImportReportPage::addContents(const ProfileImportReport& r) {
  const QColor brand = brandPrimary(currentScheme());
  auto* box = new QWidget;
  auto* c = new QVBoxLayout(box);
  c->setSpacing(12);
  c->addWidget(sectionHeader(tr("Contents"), box));
  auto* row1 = new QHBoxLayout;
  row1->setSpacing(12);
  row1->addWidget(new StatTile(tr("Proxies"), QString::number(r.proxies), QStringLiteral("server.rack"), brand, box));
  row1->addWidget(new StatTile(tr("Groups"), QString::number(r.groups.size()), QStringLiteral("square.stack.3d.up"),
                               brand, box));
  c->addLayout(row1);
  auto* row2 = new QHBoxLayout;
  row2->setSpacing(12);
  row2->addWidget(new StatTile(tr("Rules"), QString::number(r.rules), QStringLiteral("list.bullet.rectangle"), brand, box));
  row2->addWidget(new StatTile(tr("Providers"), QString::number(r.proxyProviders.size() + r.ruleProviders.size()),
                               QStringLiteral("arrow.triangle.2.circlepath"), brand, box));
  c->addLayout(row2);
  c->addWidget(new ValueRow(tr("DNS"), r.dnsSummary, QStringLiteral("network"), box));
  column_->addWidget(new Card(box));
}

void ImportReportPage::addProviders(const ProfileImportReport& r) {
  if (r.proxyProviders.empty() && r.ruleProviders.empty()) return;
  auto* box = new QWidget;
  auto* c = new QVBoxLayout(box);
  c->addWidget(sectionHeader(tr("Providers"), box));
  auto add = [&](const ProviderState& p, bool rule) {
    auto* row = new ValueRow(p.name, ImportReportModel::providerValue(p),
                             rule ? QStringLiteral("list.bullet.rectangle") : QStringLiteral("server.rack"), box);
    row->setObjectName(QStringLiteral("provider.") + p.name);
    c->addWidget(row);
    if (p.lastError) c->addWidget(textLabel(*p.lastError, TextStyle::caption, warning(), box));
  };
  for (const auto& p : r.proxyProviders) add(p, false);
  for (const auto& p : r.ruleProviders) add(p, true);
  column_->addWidget(new Card(box));
}

void ImportReportPage::addSkipped(const ProfileImportReport& r) {
  if (r.unsupportedProxies.isEmpty()) return;
  const ColourScheme scheme = currentScheme();
  auto* box = new QWidget;
  auto* c = new QVBoxLayout(box);
  c->addWidget(sectionHeader(tr("Skipped nodes"), box));
  c->addWidget(textLabel(tr("These proxies use protocols Vindle doesn't support yet. They were kept in the file and "
                            "will come back untouched if you export it."),
                         TextStyle::caption, textSecondary(scheme), box));
  for (const auto& name : ImportReportModel::shownSkipped(r.unsupportedProxies))
    c->addWidget(textLabel(QStringLiteral("\u2022 ") + name, TextStyle::caption, std::nullopt, box));
  if (auto more = ImportReportModel::moreLine(int(r.unsupportedProxies.size()), ImportReportModel::kSkippedShown))
    c->addWidget(textLabel(*more, TextStyle::caption, textTertiary(scheme), box));
  box->setObjectName(QStringLiteral("skippedNodes"));
  column_->addWidget(new Card(box));
}

void ImportReportPage::addFindings(const ProfileImportReport& r) {
  if (r.diagnostics.empty()) return;
  const ColourScheme scheme = currentScheme();
  auto* box = new QWidget;
  auto* c = new QVBoxLayout(box);
  c->addWidget(sectionHeader(tr("Warnings"), box));
  for (const auto& d : ImportReportModel::shownFindings(r.diagnostics)) {
    auto* banner = new InlineBanner(
        d.message, d.severity == ReaderFinding::Severity::error ? BannerStyle::error : BannerStyle::warning,
        std::nullopt, box);
    auto* button = new QPushButton(box);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    auto* l = bareColumn(button);
    l->addWidget(banner);
    button->setMinimumHeight(banner->sizeHint().height());
    connect(button, &QPushButton::clicked, this, [this, d] {
      model_.openFinding(d);
      openYAML();
    });
    c->addWidget(button);
  }
  if (auto more = ImportReportModel::moreLine(int(r.diagnostics.size()), ImportReportModel::kFindingsShown))
    c->addWidget(textLabel(*more, TextStyle::caption, textTertiary(scheme), box));
  column_->addWidget(new Card(box));
}

void ImportReportPage::addActions() {
  auto* primary = new QPushButton(model_.primaryTitle());
  primary->setObjectName(QStringLiteral("reportPrimary"));
  primary->setDefault(true);
  primary->setMinimumHeight(36);
  connect(primary, &QPushButton::clicked, &model_, &ImportReportModel::primaryAction);
  column_->addWidget(primary);
  auto* row = new QHBoxLayout;
  auto* view = new QPushButton(tr("View YAML"));
  view->setObjectName(QStringLiteral("viewYAML"));
  connect(view, &QPushButton::clicked, this, [this] {
    model_.viewYAML();
    openYAML();
  });
  view->setVisible(model_.showsViewYAML());
  row->addWidget(view);
  row->addStretch(1);
  if (model_.showsRowDone()) {
    auto* done = new QPushButton(tr("Done"));
    done->setObjectName(QStringLiteral("reportDone"));
    connect(done, &QPushButton::clicked, &model_, &ImportReportModel::finish);
    row->addWidget(done);
  }
  column_->addLayout(row);
}

}  // namespace vindle::app
