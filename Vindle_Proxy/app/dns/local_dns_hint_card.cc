#include "app/dns/local_dns_hint_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"
#include "app_models/dns/local_dns_hint_model.h"

namespace vindle::app {

namespace {

QColor stateColour(LocalDnsHintModel::State state) {
  return state == LocalDnsHintModel::State::confirmation ? palette::success() : palette::warning();
}

QLabel* footnote(const QString& text, QWidget* parent, bool bold = false) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  QFont font = typography(TextStyle::caption);
  if (bold) font.setWeight(QFont::DemiBold);
  label->setFont(font);
  return label;
}

}  // namespace

LocalDnsHintCard::LocalDnsHintCard(LocalDnsHintModel& model, QWidget* parent) : QFrame(parent), model_(model) {
  setObjectName(QStringLiteral("localDnsHint"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(spacing::m, spacing::m, spacing::m, spacing::m);
  column_->setSpacing(spacing::s);
  connect(&model_, &LocalDnsHintModel::changed, this, &LocalDnsHintCard::rebuild);
  rebuild();
}

void LocalDnsHintCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor tint = stateColour(model_.state());
  tint.setAlphaF(0.12);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 12, 12);
  painter.fillPath(path, tint);
}

void LocalDnsHintCard::rebuild() {
  clearLayout(column_);
  const LocalDnsHintModel::State state = model_.state();
  setVisible(state != LocalDnsHintModel::State::hidden);
  if (state == LocalDnsHintModel::State::hidden) return;
  const bool offer = state == LocalDnsHintModel::State::offer;
  const QColor colour = stateColour(state);

  auto* top = new QHBoxLayout;
  top->setSpacing(spacing::s);
  auto* icon = new QLabel(this);
  const QString symbol = offer ? QStringLiteral("exclamationmark.triangle") : QStringLiteral("checkmark.circle");
  icon->setPixmap(symbolIcon(symbol, colour, 18).pixmap(18, 18));
  top->addWidget(icon, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(spacing::xs);
  if (offer) {
    texts->addWidget(footnote(model_.offerTitle(), this, true));
    texts->addWidget(footnote(model_.offerBody(), this));
    auto* steps = secondaryText(model_.offerSteps(), this);
    texts->addWidget(steps);
    if (auto failure = model_.failureText()) {
      auto* line = footnote(*failure, this);
      line->setObjectName(QStringLiteral("localDnsHintFailure"));
      texts->addWidget(line);
    }
  } else {
    auto* done = footnote(model_.confirmationText(), this);
    done->setObjectName(QStringLiteral("localDnsHintConfirmation"));
    texts->addWidget(done);
  }
  top->addLayout(texts, 1);
  column_->addLayout(top);
  if (offer) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* button = new QPushButton(model_.buttonText(), this);
    button->setObjectName(QStringLiteral("enableLocalResolution"));
    QFont font = typography(TextStyle::caption);
    font.setWeight(QFont::DemiBold);
    button->setFont(font);
    QPalette tinted = button->palette();
    tinted.setColor(QPalette::Button, palette::brandPrimary(currentScheme()));
    tinted.setColor(QPalette::ButtonText, palette::onAccent());
    button->setPalette(tinted);
    connect(button, &QPushButton::clicked, &model_, &LocalDnsHintModel::enableLocalResolution);
    row->addWidget(button);
    column_->addLayout(row);
  }
  update();
}

}  // namespace vindle::app
