#include "app/shield/region_suggestion_sheet.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"
#include "app/shield/shield_parts.h"

namespace vindle::app {

RegionSuggestionSheet::RegionSuggestionSheet(RegionSuggestionModel& model, const RegionSuggestionModel::Offer& offer,
                                             QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("regionSuggestionSheet"));
  setWindowTitle(tr("Suggested for You"));
  setFixedSize(520, 460);
  const ColourScheme scheme = currentScheme();
  QVBoxLayout* column = scrolledColumn(this, spacing::xl);
  QWidget* content = column->parentWidget();
  column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::xl);
  auto* header = new QHBoxLayout;
  header->setSpacing(spacing::m);
  auto* icon = new QLabel(content);
  icon->setPixmap(symbolIcon(offer.symbol, palette::brandPrimary(scheme), 34).pixmap(34, 34));
  header->addWidget(icon);
  auto* heading = new QVBoxLayout;
  heading->setSpacing(spacing::xxs);
  heading->addWidget(plainLabel(offer.title, TextStyle::title, palette::textPrimary(scheme), content));
  if (offer.isPack)
    heading->addWidget(secondaryText(tr("Suggested for %1").arg(model.countryName()), content));
  header->addLayout(heading, 1);
  column->addLayout(header);
  auto* summary = plainLabel(offer.summary, TextStyle::body, palette::textPrimary(scheme), content);
  summary->setWordWrap(true);
  column->addWidget(summary);
  column->addWidget(secondaryText(model.acceptDescription(offer), content));
  auto* turnOn = new QPushButton(tr("Turn On"), content);
  turnOn->setObjectName(QStringLiteral("suggestionAccept"));
  turnOn->setDefault(true);
  turnOn->setFont(typography(TextStyle::headline));
  turnOn->setStyleSheet(QStringLiteral("QPushButton{color:white;border:none;border-radius:20px;padding:12px;"
                                       "background:qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 %1,stop:1 %2);}")
                            .arg(shieldCss(palette::brandBlue()), shieldCss(palette::brandViolet())));
  column->addWidget(turnOn);
  auto* never = new QPushButton(tr("Don\u2019t Show This Again"), content);
  never->setObjectName(QStringLiteral("suggestionNever"));
  never->setFlat(true);
  never->setFont(typography(TextStyle::caption));
  column->addWidget(never);
  column->addStretch(1);
  auto* close = new QDialogButtonBox(this);
  close->addButton(tr("Close"), QDialogButtonBox::RejectRole);
  close->setContentsMargins(spacing::l, 0, spacing::l, spacing::l);
  layout()->addWidget(close);
  connect(close, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(turnOn, &QPushButton::clicked, this, [this, &model, offer] {
    if (auto problem = model.accept(offer)) {
      warningAlert(QStringLiteral("suggestionNotSaved"), tr("Couldn't Turn It On"), *problem, this)->open();
      return;
    }
    accept();
  });
  connect(never, &QPushButton::clicked, this, [this, &model, id = offer.id] {
    model.dismissForever(id);
    accept();
  });
}


}  // namespace vindle::app
