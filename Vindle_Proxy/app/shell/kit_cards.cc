#include "app/shell/kit_cards.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

namespace {

QLabel* symbolLabel(const QString& symbol, const QColor& colour, int size, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(symbolIcon(symbol, colour, size).pixmap(size, size));
  label->setFixedSize(size, size);
  label->setProperty("symbol", symbol);
  return label;
}


}  // namespace

// --- Card ---------------------------------------------------------------

Card::Card(QWidget* content, bool elevated, QWidget* parent) : QWidget(parent), elevated_(elevated) {
  setObjectName(QStringLiteral("card"));
  int room = shadowMargin(cardShadow(elevated));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(room + spacing::l, room + spacing::l, room + spacing::l, room + spacing::l);
  layout->addWidget(content);
}

QRectF Card::surfaceRect() const {
  int room = shadowMargin(cardShadow(elevated_));
  return QRectF(rect()).adjusted(room, room, -room, -room);
}

void Card::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintCardSurface(painter, surfaceRect(), elevated_, currentScheme());
}

// --- StatTile -----------------------------------------------------------

StatTile::StatTile(const QString& label, const QString& value, const std::optional<QString>& icon,
                   const QColor& colour, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("statTile"));
  ColourScheme scheme = currentScheme();
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(spacing::xs);
  layout->setContentsMargins(spacing::m, spacing::m, spacing::m, spacing::m);
  if (icon) layout->addWidget(symbolLabel(*icon, colour, textPixelSize(TextStyle::caption) + 4, this), 0, Qt::AlignHCenter);
  auto* valueLabel = plainLabel(value, TextStyle::headline, palette::textPrimary(scheme), this);
  valueLabel->setObjectName(QStringLiteral("statValue"));
  layout->addWidget(valueLabel, 0, Qt::AlignHCenter);
  auto* caption = plainLabel(label, TextStyle::caption, palette::textSecondary(scheme), this);
  caption->setObjectName(QStringLiteral("statLabel"));
  layout->addWidget(caption, 0, Qt::AlignHCenter);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // One element for assistive technology: the label, then the value.
  setAccessibleName(tr("%1: %2").arg(label, value));
}

// --- Capsules -----------------------------------------------------------

Capsule::Capsule(const QString& text, const QColor& fill, const QColor& textColour, QMargins padding, QWidget* parent)
    : QWidget(parent), text_(text), fill_(fill), textColour_(textColour), padding_(padding) {
  setFont(typography(TextStyle::caption2Bold));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(text);
}

QSize Capsule::sizeHint() const {
  QFontMetrics metrics(font());
  return QSize(metrics.horizontalAdvance(text_) + padding_.left() + padding_.right(),
               metrics.height() + padding_.top() + padding_.bottom());
}

void Capsule::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QRectF box = QRectF(rect());
  qreal round = box.height() / 2;
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill_);
  painter.drawRoundedRect(box, round, round);
  painter.setPen(textColour_);
  painter.drawText(rect().marginsRemoved(padding_), Qt::AlignCenter | Qt::TextSingleLine, text_);
}

Badge::Badge(const QString& text, const QColor& colour, QWidget* parent)
    : Capsule(text, colour, palette::onAccent(), QMargins(6, 2, 6, 2), parent) {
  setObjectName(QStringLiteral("badge"));
  if (text.isEmpty()) setVisible(false);  // no view, no space
}

QSize Badge::sizeHint() const { return text().isEmpty() ? QSize(0, 0) : Capsule::sizeHint(); }

Pill::Pill(const QString& text, const QColor& colour, bool filled, QWidget* parent)
    : Capsule(text, filled ? colour : withAlpha(colour, 0.12), filled ? palette::onAccent() : colour,
              QMargins(8, 3, 8, 3), parent) {
  setObjectName(QStringLiteral("pill"));
}

// --- InlineBanner -------------------------------------------------------

BannerLook bannerLook(BannerStyle style) {
  switch (style) {
    case BannerStyle::info: return {palette::info(), QStringLiteral("info.circle.fill")};
    case BannerStyle::warning: return {palette::warning(), QStringLiteral("exclamationmark.triangle.fill")};
    case BannerStyle::error: return {palette::danger(), QStringLiteral("xmark.octagon.fill")};
    case BannerStyle::success: return {palette::success(), QStringLiteral("checkmark.circle.fill")};
  }
  return {palette::info(), QStringLiteral("info.circle.fill")};
}

InlineBanner::InlineBanner(const QString& message, BannerStyle style, const std::optional<QString>& icon,
                           QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("inlineBanner"));
  BannerLook look = bannerLook(style);
  symbol_ = icon.value_or(look.symbol);
  colour_ = look.colour;
  auto* layout = new QHBoxLayout(this);
  layout->setSpacing(spacing::s);
  layout->setContentsMargins(spacing::m, spacing::m, spacing::m, spacing::m);
  layout->addWidget(symbolLabel(symbol_, colour_, textPixelSize(TextStyle::body) + 4, this), 0, Qt::AlignVCenter);
  auto* text = plainLabel(message, TextStyle::caption, palette::textPrimary(currentScheme()), this);
  text->setObjectName(QStringLiteral("bannerMessage"));
  text->setWordWrap(true);
  layout->addWidget(text, 1, Qt::AlignVCenter);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  setAccessibleName(message);
}

void InlineBanner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(withAlpha(colour_, 0.10));
  painter.drawRoundedRect(QRectF(rect()), radius::banner, radius::banner);
}

// --- EmptyStateView -----------------------------------------------------

EmptyStateView::EmptyStateView(const QString& icon, const QString& title, const std::optional<QString>& subtitle,
                               const std::optional<QString>& actionTitle, std::function<void()> action,
                               QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("emptyState"));
  ColourScheme scheme = currentScheme();
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(spacing::l);
  layout->setContentsMargins(spacing::xxl, spacing::xxl, spacing::xxl, spacing::xxl);
  layout->addStretch(1);  // the stack sits in the middle
  layout->addWidget(symbolLabel(icon, palette::textTertiary(scheme), 48, this), 0, Qt::AlignHCenter);
  auto* titleLabel = plainLabel(title, TextStyle::headline, palette::textPrimary(scheme), this);
  titleLabel->setObjectName(QStringLiteral("emptyStateTitle"));
  titleLabel->setAlignment(Qt::AlignHCenter);
  titleLabel->setWordWrap(true);
  layout->addWidget(titleLabel);
  if (subtitle) {
    auto* sub = plainLabel(*subtitle, TextStyle::callout, palette::textSecondary(scheme), this);
    sub->setObjectName(QStringLiteral("emptyStateSubtitle"));
    sub->setAlignment(Qt::AlignHCenter);
    sub->setWordWrap(true);
    layout->addWidget(sub);
  }
  if (actionTitle && action) {
    auto* button = new QPushButton(*actionTitle, this);
    button->setObjectName(QStringLiteral("emptyStateAction"));
    button->setMinimumHeight(50);
    button->setMaximumWidth(220);
    button->setMinimumWidth(220);
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    button->setFont(typography(TextStyle::headline));
    button->setStyleSheet(QStringLiteral("QPushButton { color: white; border: none; border-radius: %1px;"
                                         " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %2, stop:1 %3); }")
                              .arg(radius::card)
                              .arg(palette::brandBlue().name(), palette::brandViolet().name()));
    connect(button, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
    layout->addWidget(button, 0, Qt::AlignHCenter);
  }
  layout->addStretch(1);
}

// --- ProtocolBadgeRow ---------------------------------------------------

ProtocolBadgeRow::ProtocolBadgeRow(ProxyProtocol protocol, bool isSelected, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("protocolRow"));
  ColourScheme scheme = currentScheme();
  bool unavailable = protocol == ProxyProtocol::lua;
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(spacing::m, spacing::s, spacing::m, spacing::s);
  auto name = rawValue(protocol);
  auto* label = plainLabel(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())), TextStyle::body,
                          unavailable ? palette::textSecondary(scheme) : palette::textPrimary(scheme), this);
  label->setObjectName(QStringLiteral("protocolName"));
  layout->addWidget(label);
  if (unavailable) layout->addWidget(new Badge(tr("UNAVAILABLE"), palette::systemRed(scheme), this));
  layout->addStretch(1);
  if (isSelected) {
    auto* check = symbolLabel(QStringLiteral("checkmark"), palette::accent(scheme), 16, this);
    check->setObjectName(QStringLiteral("protocolSelected"));
    layout->addWidget(check);
  }
}

// --- HelpButton ---------------------------------------------------------

QDialog* makeHelpSheet(const QString& title, const QString& explanation, QWidget* parent) {
  ColourScheme scheme = currentScheme();
  auto* sheet = closingSheet(parent, HelpButton::tr("Help"), QStringLiteral("helpSheet"));
  sheet->resize(480, 360);  // the medium height
  auto* outer = new QVBoxLayout(sheet);
  QScrollArea* scroll = framelessScrollArea(sheet);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* body = new QWidget(scroll);
  auto* column = new QVBoxLayout(body);
  column->setSpacing(spacing::l);
  column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::xl);
  auto* topic = plainLabel(title, TextStyle::headline, palette::textPrimary(scheme), body);
  topic->setObjectName(QStringLiteral("helpTitle"));
  column->addWidget(topic);
  auto* text = plainLabel(explanation, TextStyle::body, palette::textSecondary(scheme), body);
  text->setObjectName(QStringLiteral("helpExplanation"));
  text->setWordWrap(true);
  column->addWidget(text);
  column->addStretch(1);
  scroll->setWidget(body);
  outer->addWidget(scroll);
  auto* buttons = new QDialogButtonBox(sheet);
  auto* done = buttons->addButton(HelpButton::tr("Done"), QDialogButtonBox::AcceptRole);
  done->setObjectName(QStringLiteral("helpDone"));
  QObject::connect(buttons, &QDialogButtonBox::accepted, sheet, &QDialog::accept);
  outer->addWidget(buttons);
  return sheet;
}

HelpButton::HelpButton(const QString& title, const QString& explanation, QWidget* parent)
    : QToolButton(parent), title_(title), explanation_(explanation) {
  setObjectName(QStringLiteral("helpButton"));
  setAutoRaise(true);
  setIcon(symbolIcon(QStringLiteral("questionmark.circle"), palette::textSecondary(currentScheme()), 18));
  setIconSize(QSize(18, 18));
  setAccessibleName(tr("Help: %1").arg(title));
  connect(this, &QToolButton::clicked, this, &HelpButton::onClicked);
}

void HelpButton::onClicked() {
  if (sheet_) {
    sheet_->raise();
    return;  // one sheet at a time
  }
  auto* sheet = makeHelpSheet(title_, explanation_, window());
  // Closing by the window manager ends the sheet the same way as "Done".
  connect(sheet, &QDialog::finished, this, [this] {
    sheet_.clear();
    emit showingHelpChanged(false);
  });
  sheet_ = sheet;
  emit showingHelpChanged(true);
  sheet->open();
}

// --- RegularWidthColumn -------------------------------------------------

RegularWidthColumn::RegularWidthColumn(QWidget* content, SizeClass sizeClass, int maxWidth, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("regularWidthColumn"));
  auto* layout = bareLine(this);
  if (sizeClass == SizeClass::regular) {
    content->setMaximumWidth(maxWidth);
    layout->addStretch(1);
    layout->addWidget(content, 1000);
    layout->addStretch(1);
  } else {
    layout->addWidget(content);
  }
}

namespace {

constexpr int kCardPadding = 14;
constexpr int kCardIcon = 24;
constexpr int kCardGap = 12;
constexpr int kCardChevron = 18;

QFont cardTitleFont(const QFont& base) {
  QFont font = base;
  font.setWeight(QFont::DemiBold);
  return font;
}

}  // namespace

ChoiceCard::ChoiceCard(const QString& symbol, QWidget* parent) : QAbstractButton(parent), symbol_(symbol) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setAttribute(Qt::WA_Hover);
}

void ChoiceCard::setTitle(const QString& title) {
  title_ = title;
  setAccessibleName(title);
  updateGeometry();
  update();
}

void ChoiceCard::setSubtitle(const QString& subtitle) {
  subtitle_ = subtitle;
  setAccessibleDescription(subtitle);
  updateGeometry();
  update();
}

void ChoiceCard::setSubtitleIsError(bool error) {
  error_ = error;
  update();
}

QRect ChoiceCard::textRect(const QRect& card) const {
  return card.adjusted(kCardPadding + kCardIcon + kCardGap, kCardPadding, -(kCardPadding + kCardChevron + kCardGap),
                       -kCardPadding);
}

int ChoiceCard::heightForWidth(int width) const {
  const QRect text = textRect(QRect(0, 0, width, 10000));
  const int textWidth = std::max(40, text.width());
  int height = QFontMetrics(cardTitleFont(font())).boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, title_).height();
  if (!subtitle_.isEmpty()) {
    height += 2 + fontMetrics().boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, subtitle_).height();
  }
  return std::max(56, height + 2 * kCardPadding);
}

QSize ChoiceCard::sizeHint() const { return {360, heightForWidth(360)}; }

QSize ChoiceCard::minimumSizeHint() const { return {200, heightForWidth(200)}; }

void ChoiceCard::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void ChoiceCard::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void ChoiceCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPalette& colours = palette();
  const QColor accent = colours.color(QPalette::Highlight);
  QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QColor fill = colours.color(QPalette::Base);
  QColor rim = colours.color(QPalette::Mid);
  if (isChecked()) {
    fill = QColor::fromRgbF(fill.redF() * 0.88 + accent.redF() * 0.12, fill.greenF() * 0.88 + accent.greenF() * 0.12,
                            fill.blueF() * 0.88 + accent.blueF() * 0.12);
    rim = accent;
  } else if (hovered_ || hasFocus()) {
    rim = withAlpha(accent, 0.6);
  }
  if (isDown()) fill = fill.darker(105);
  painter.setPen(QPen(rim, 1));
  painter.setBrush(fill);
  painter.drawRoundedRect(card, 12, 12);
  if (showsFocusFrame(this)) paintFocusFrame(painter, QRectF(rect()), 12.5, colours);

  const QRect box = rect();
  const QRect icon(box.left() + kCardPadding, box.center().y() - kCardIcon / 2, kCardIcon, kCardIcon);
  QColor iconColour = isEnabled() ? accent : colours.color(QPalette::Disabled, QPalette::Text);
  symbolIcon(symbol_, iconColour, kCardIcon * 2).paint(&painter, icon);

  const QRect text = textRect(box);
  const QFont titleFont = cardTitleFont(font());
  const int titleHeight =
      QFontMetrics(titleFont).boundingRect(QRect(0, 0, text.width(), 10000), Qt::TextWordWrap, title_).height();
  const int subtitleHeight =
      subtitle_.isEmpty() ? 0 : fontMetrics().boundingRect(QRect(0, 0, text.width(), 10000), Qt::TextWordWrap, subtitle_).height();
  const int total = titleHeight + (subtitle_.isEmpty() ? 0 : 2 + subtitleHeight);
  const int top = box.center().y() - total / 2;
  painter.setFont(titleFont);
  painter.setPen(colours.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
  painter.drawText(QRect(text.left(), top, text.width(), titleHeight), Qt::TextWordWrap | Qt::AlignLeft, title_);
  if (!subtitle_.isEmpty()) {
    painter.setFont(font());
    painter.setPen(error_ ? palette::danger() : colours.color(QPalette::PlaceholderText));
    painter.drawText(QRect(text.left(), top + titleHeight + 2, text.width(), subtitleHeight),
                     Qt::TextWordWrap | Qt::AlignLeft, subtitle_);
  }
  const QRect end(box.right() - kCardPadding - kCardChevron, box.center().y() - kCardChevron / 2, kCardChevron,
                  kCardChevron);
  if (isCheckable() && isChecked()) {
    symbolIcon(QStringLiteral("checkmark.circle.fill"), accent, kCardChevron * 2).paint(&painter, end);
  } else if (!isCheckable()) {
    symbolIcon(QStringLiteral("chevron.right"), colours.color(QPalette::PlaceholderText), kCardChevron * 2)
        .paint(&painter, end);
  }
}

}  // namespace vindle::app
