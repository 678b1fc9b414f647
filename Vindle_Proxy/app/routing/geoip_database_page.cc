#include "app/routing/geoip_database_page.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

namespace {

QString css(const QColor& colour) { return colour.name(QColor::HexArgb); }

QWidget* sectionHeader(const QString& text, const QString& symbol, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, spacing::s, 0, 0);
  auto* icon = new QLabel(row);
  icon->setPixmap(symbolIcon(symbol, palette::textSecondary(currentScheme()), 14).pixmap(14, 14));
  line->addWidget(icon);
  line->addWidget(sectionCaption(text, row), 1);
  return row;
}

QWidget* infoRow(const QString& label, const QString& value, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* line = bareLine(row);
  auto* name = secondaryText(label, row, TextStyle::callout);
  name->setWordWrap(false);
  line->addWidget(name);
  line->addStretch(1);
  auto* shown = new QLabel(value, row);
  shown->setFont(typography(TextStyle::callout));
  shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
  shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  line->addWidget(shown);
  return row;
}

}  // namespace

GeoIPDatabasePage::GeoIPDatabasePage(GeoIPDatabaseModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("geoipDatabasePage"));
  setMinimumSize(420, 520);
  QVBoxLayout* column = titledColumn(this, tr("GeoIP Database"));
  body_ = rebuiltBody(column, spacing::s);
  followModel(this, model_, &GeoIPDatabasePage::rebuild, &GeoIPDatabaseModel::refresh);
}

void GeoIPDatabasePage::rebuild() {
  clearLayout(body_);
  QWidget* parent = body_->parentWidget();
  const ColourScheme scheme = currentScheme();
  const QLocale locale;

  body_->addWidget(sectionHeader(tr("Country Database"), QStringLiteral("globe"), parent));
  for (const auto& row : GeoIPDatabaseModel::rows(model_.country())) body_->addWidget(infoRow(row.label, row.value, parent));
  body_->addWidget(sectionHeader(tr("ASN Database"), QStringLiteral("network"), parent));
  for (const auto& row : GeoIPDatabaseModel::rows(model_.asn())) body_->addWidget(infoRow(row.label, row.value, parent));

  body_->addWidget(sectionHeader(tr("Update"), QStringLiteral("arrow.triangle.2.circlepath"), parent));
  const bool updating = model_.isUpdating();
  auto* update = new QPushButton(updating ? tr("Updating\u2026") : tr("Update to Latest"), parent);
  update->setObjectName(QStringLiteral("geoipUpdate"));
  update->setEnabled(!updating);
  update->setIcon(symbolIcon(QStringLiteral("arrow.down.circle.fill"), tokenColour(ColourToken::accent, scheme), 18));
  connect(update, &QPushButton::clicked, &model_, &GeoIPDatabaseModel::startUpdate);
  body_->addWidget(update, 0, Qt::AlignLeft);
  if (model_.showsRevert()) {
    auto* revert = new QPushButton(tr("Revert to Bundled"), parent);
    revert->setObjectName(QStringLiteral("geoipRevert"));
    revert->setEnabled(!updating);
    revert->setIcon(symbolIcon(QStringLiteral("arrow.uturn.backward"), tokenColour(ColourToken::danger, scheme), 18));
    revert->setStyleSheet(QStringLiteral("color:%1;").arg(css(tokenColour(ColourToken::danger, scheme))));
    connect(revert, &QPushButton::clicked, &model_, &GeoIPDatabaseModel::revert);
    body_->addWidget(revert, 0, Qt::AlignLeft);
  }
  if (const auto updated = model_.lastUpdated()) {
    const QString when = locale.toString(updated->date(), QLocale::ShortFormat) + QStringLiteral(", ") +
                         locale.toString(updated->time(), QStringLiteral("HH:mm"));
    body_->addWidget(infoRow(tr("Last Updated"), when, parent));
  }
  auto* status = secondaryText(model_.status(), parent);
  status->setObjectName(QStringLiteral("geoipStatus"));
  if (model_.hasStatus()) {
    const ColourToken token = model_.isError() ? ColourToken::danger : ColourToken::success;
    status->setStyleSheet(QStringLiteral("color:%1;").arg(css(tokenColour(token, scheme))));
  }
  body_->addWidget(status);

  body_->addWidget(sectionHeader(tr("Download Source"), QStringLiteral("link"), parent));
  auto* mirror = new QPushButton(parent);
  mirror->setObjectName(QStringLiteral("geoipMirror"));
  mirror->setFlat(true);
  mirror->setMinimumHeight(28);
  auto* mirrorLine = bareLine(mirror);
  auto* mirrorTitle = new QLabel(tr("Mirror"), mirror);
  mirrorTitle->setFont(typography(TextStyle::callout));
  mirrorLine->addWidget(mirrorTitle);
  mirrorLine->addStretch(1);
  mirrorLine->addWidget(secondaryText(model_.mirrorKind(), mirror, TextStyle::callout));
  auto* chevron = new QLabel(mirror);
  chevron->setPixmap(symbolIcon(QStringLiteral("chevron.right"), palette::textSecondary(scheme), 12).pixmap(12, 12));
  mirrorLine->addWidget(chevron);
  for (QLabel* label : mirror->findChildren<QLabel*>()) label->setAttribute(Qt::WA_TransparentForMouseEvents);
  connect(mirror, &QPushButton::clicked, this, &GeoIPDatabasePage::openMirrorEditor);
  body_->addWidget(mirror);
  auto* current = secondaryText(model_.mirror(), parent, TextStyle::captionMono);
  current->setObjectName(QStringLiteral("geoipMirrorAddress"));
  current->setTextInteractionFlags(Qt::TextSelectableByMouse);
  body_->addWidget(current);

  body_->addSpacing(spacing::s);
  body_->addWidget(secondaryText(tr("Updated databases are stored exactly as downloaded from the mirror \u2014 the "
                                    "MaxMind MMDB binary format is preserved without any modification."),
                                 parent));
}

void GeoIPDatabasePage::openMirrorEditor() {
  auto* dialog = closingSheet(this, tr("Download Source"), QStringLiteral("geoipMirrorEditor"));
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(spacing::l, spacing::l, spacing::l, spacing::l);
  layout->addWidget(sectionCaption(tr("Mirror Base URL"), dialog));
  auto* field = new QLineEdit(model_.mirror(), dialog);
  field->setObjectName(QStringLiteral("geoipMirrorField"));
  field->setPlaceholderText(QStringLiteral("https://\u2026"));
  field->setFont(typography(TextStyle::captionMono));
  layout->addWidget(field);
  layout->addWidget(secondaryText(
      tr("The updater fetches GeoLite2-Country.mmdb and GeoLite2-ASN.mmdb from this base URL."), dialog));
  auto* reset = new QPushButton(tr("Reset to Default"), dialog);
  reset->setObjectName(QStringLiteral("geoipMirrorReset"));
  connect(reset, &QPushButton::clicked, field, [this, field] { field->setText(model_.defaultMirror()); });
  layout->addWidget(reset, 0, Qt::AlignLeft);
  layout->addStretch(1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, dialog);
  buttons->addButton(tr("Save"), QDialogButtonBox::AcceptRole);
  connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  connect(buttons, &QDialogButtonBox::accepted, dialog, [this, dialog, field] {
    model_.saveMirror(field->text());
    dialog->accept();
  });
  layout->addWidget(buttons);
  dialog->resize(460, 240);
  dialog->open();
}

}  // namespace vindle::app
