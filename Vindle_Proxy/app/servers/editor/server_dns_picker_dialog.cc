#include "app/servers/editor/server_dns_picker_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"
#include "app/dns/resolver_picker_page.h"
#include "app_models/dns/resolver_picker_model.h"

namespace vindle::app {

namespace {

using namespace palette;

QColor tintColour(ServerDnsPickerModel::Row::Tint tint) {
  switch (tint) {
    case ServerDnsPickerModel::Row::Tint::orange: return QColor(255, 149, 0);
    case ServerDnsPickerModel::Row::Tint::blue: return QColor(0, 122, 255);
    case ServerDnsPickerModel::Row::Tint::green: return success();
    case ServerDnsPickerModel::Row::Tint::brand: break;
  }
  return brandPrimary(currentScheme());
}

QPushButton* choiceRow(const ServerDnsPickerModel::Row& row, QWidget* parent) {
  auto* button = new QPushButton(parent);
  button->setObjectName(QStringLiteral("dnsChoice-") + row.id);
  button->setFlat(true);
  button->setIcon(symbolIcon(row.symbol, tintColour(row.tint), 34));
  button->setIconSize(QSize(22, 22));
  QString text = row.title + (row.checked ? QStringLiteral("   \u2713") : QString());
  if (!row.subtitle.isEmpty()) text += QStringLiteral("\n") + row.subtitle;
  button->setText(text);
  button->setStyleSheet(QStringLiteral("QPushButton{text-align:left;padding:8px;border-radius:10px;}"
                                       "QPushButton:hover{background:%1;}")
                            .arg(withAlpha(tintColour(row.tint), 0.10).name(QColor::HexArgb)));
  return button;
}

QLabel* footnote(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setStyleSheet(QStringLiteral("color:%1;").arg(textSecondary(currentScheme()).name()));
  return label;
}

}  // namespace

ServerDnsPickerDialog::ServerDnsPickerDialog(ServerDnsPickerModel& model, DnsDirectory& directory, QWidget* parent)
    : QDialog(parent), model_(model), directory_(directory) {
  setObjectName(QStringLiteral("serverDnsPicker"));
  setWindowTitle(tr("DNS for This Server"));
  setMinimumSize(440, 460);
  auto* outer = new QVBoxLayout(this);
  pages_ = new QStackedWidget(this);
  outer->addWidget(pages_, 1);

  auto* first = new QWidget(pages_);
  choices_ = new QVBoxLayout(first);
  pages_->addWidget(first);

  auto* second = new QWidget(pages_);
  auto* list = new QVBoxLayout(second);
  auto* back = new QPushButton(tr("\u2039 Back"), second);
  back->setFlat(true);
  QObject::connect(back, &QPushButton::clicked, this, [this] { pages_->setCurrentIndex(0); });
  list->addWidget(back, 0, Qt::AlignLeft);
  search_ = searchField(QStringLiteral("catalogueSearch"), tr("Search resolvers"), second);
  QObject::connect(search_, &QLineEdit::textChanged, this, &ServerDnsPickerDialog::filterCatalogue);
  list->addWidget(search_);
  catalogue_ = new QListWidget(second);
  catalogue_->setObjectName(QStringLiteral("catalogueList"));
  QObject::connect(catalogue_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
    auto index = std::size_t(item->data(Qt::UserRole).toULongLong());
    if (index < resolvers_.size()) model_.chooseCatalogue(resolvers_[index]);
  });
  list->addWidget(catalogue_, 1);
  pages_->addWidget(second);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
  QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  outer->addWidget(buttons);

  QObject::connect(&model_, &ServerDnsPickerModel::dismissRequested, this, &QDialog::accept);
  rebuildChoices();
}

void ServerDnsPickerDialog::rebuildChoices() {
  auto* page = choices_->parentWidget();
  auto* defaultRow = choiceRow(model_.defaultRow(), page);
  QObject::connect(defaultRow, &QPushButton::clicked, this, [this] { model_.chooseDefault(); });
  choices_->addWidget(defaultRow);
  choices_->addWidget(footnote(tr("Use the Smart DNS resolver chosen for the whole app."), page));
  auto* presets = new QLabel(tr("Quick Presets"), page);
  presets->setFont(typography(TextStyle::captionBold));
  choices_->addWidget(presets);
  for (const auto& row : model_.presetRows()) {
    auto* button = choiceRow(row, page);
    QObject::connect(button, &QPushButton::clicked, this, [this, id = row.id] { model_.choosePreset(id); });
    choices_->addWidget(button);
  }
  ServerDnsPickerModel::Row browse;
  browse.id = QStringLiteral("catalogue");
  browse.title = tr("Browse Resolver Catalogue") + QStringLiteral("  \u203A");
  browse.symbol = QStringLiteral("globe");
  auto* catalogue = choiceRow(browse, page);
  QObject::connect(catalogue, &QPushButton::clicked, this, &ServerDnsPickerDialog::showCatalogue);
  choices_->addWidget(catalogue);
  choices_->addWidget(footnote(tr("Pick any public DNSCrypt, DoH or DoT resolver for this server."), page));
  choices_->addStretch(1);
}

void ServerDnsPickerDialog::showCatalogue() {
  if (SmartDnsServices* services = directory_.catalogueServices()) {
    if (!picker_) {
      auto* page = new QWidget(pages_);
      auto* column = bareColumn(page);
      auto* back = new QPushButton(tr("\u2039 Back"), page);
      back->setFlat(true);
      QObject::connect(back, &QPushButton::clicked, this, [this] { pages_->setCurrentIndex(0); });
      column->addWidget(back, 0, Qt::AlignLeft);
      // Each choice goes to this server's pair; Smart DNS stays as it is.
      std::optional<QString> current;
      if (model_.label()) current = QString::fromStdString(*model_.label());
      auto* picker = new ResolverPickerModel(
          *services,
          [this, services](const ResolverEntry& resolver) {
            model_.chooseCatalogue({services->displayName(resolver.name), resolver.url});
          },
          current);
      picker_ = new ResolverPickerPage(*picker, page);
      picker->setParent(picker_);
      column->addWidget(picker_, 1);
      pages_->addWidget(page);
    }
    pages_->setCurrentWidget(picker_->parentWidget());
    return;
  }
  pages_->setCurrentIndex(1);
  if (!resolvers_.empty() || loading_) return;
  loading_ = true;
  catalogue_->addItem(tr("Loading\u2026"));
  QPointer<ServerDnsPickerDialog> self(this);
  directory_.loadCatalogue([self](std::vector<CatalogueResolver> resolvers) {
    if (!self) return;
    self->loading_ = false;
    self->resolvers_ = std::move(resolvers);
    self->filterCatalogue(self->search_->text());
  });
}

void ServerDnsPickerDialog::filterCatalogue(const QString& text) {
  catalogue_->clear();
  const QString current = model_.label() ? QString::fromStdString(*model_.label()) : QString();
  for (std::size_t i = 0; i < resolvers_.size(); ++i) {
    const auto& resolver = resolvers_[i];
    if (!text.isEmpty() && !resolver.name.contains(text, Qt::CaseInsensitive)) continue;
    auto* item = new QListWidgetItem(resolver.name + (resolver.name == current ? QStringLiteral("   \u2713") : QString()),
                                     catalogue_);
    item->setData(Qt::UserRole, qulonglong(i));
  }
}

}  // namespace vindle::app
