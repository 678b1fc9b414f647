#include "app/servers/editor/protocol_picker_dialog.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

namespace {

QLabel* styledLabel(const QString& text, TextStyle style, const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(typography(style));
  label->setTextFormat(Qt::PlainText);
  label->setStyleSheet(QStringLiteral("color:%1;").arg(colour.name()));
  return label;
}

}  // namespace

ProtocolPickerDialog::ProtocolPickerDialog(ProtocolPickerModel& model, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("protocolPicker"));
  setWindowTitle(tr("Protocol"));
  setMinimumWidth(360);
  const ColourScheme scheme = currentScheme();
  auto* outer = new QVBoxLayout(this);
  QScrollArea* scroll = framelessScrollArea(this);
  auto* body = new QWidget(scroll);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(spacing::m, spacing::m, spacing::m, spacing::m);
  column->setSpacing(spacing::s);
  for (const auto& section : model.sections()) {
    auto* header = styledLabel(section.title, TextStyle::subheadline, palette::textSecondary(scheme), body);
    header->setObjectName(QStringLiteral("protocolSection"));
    column->addWidget(header);
    // The rows sit on one rounded surface, as an inset list.
    auto* card = new QFrame(body);
    card->setObjectName(QStringLiteral("protocolSectionRows"));
    card->setStyleSheet(QStringLiteral("#protocolSectionRows{background:%1;border-radius:%2px;}")
                            .arg(palette::surface(scheme).name())
                            .arg(radius::card));
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(0, 4, 0, 4);
    rows->setSpacing(0);
    for (const auto& row : section.rows) {
      auto* button = new QPushButton(card);
      button->setObjectName(QStringLiteral("protocol-") + row.text);
      button->setAccessibleName(row.text);
      button->setFlat(true);
      button->setMinimumHeight(36);
      button->setStyleSheet(QStringLiteral("QPushButton{border:none;}"));
      auto* content = bareColumn(button);
      auto* badgeRow = new ProtocolBadgeRow(row.protocol, row.checked, button);
      badgeRow->setAttribute(Qt::WA_TransparentForMouseEvents);
      content->addWidget(badgeRow);
      QObject::connect(button, &QPushButton::clicked, this,
                       [&model, protocol = row.protocol] { model.select(protocol); });
      rows->addWidget(button);
    }
    column->addWidget(card);
    if (!section.footer.isEmpty()) {
      auto* footer = styledLabel(section.footer, TextStyle::caption, palette::textSecondary(scheme), body);
      footer->setObjectName(QStringLiteral("protocolSectionFooter"));
      footer->setWordWrap(true);
      column->addWidget(footer);
    }
    column->addSpacing(spacing::m);
  }
  column->addStretch(1);
  scroll->setWidget(body);
  outer->addWidget(scroll, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
  QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  outer->addWidget(buttons);
  QObject::connect(&model, &ProtocolPickerModel::dismissRequested, this, &QDialog::accept);
}

}  // namespace vindle::app
