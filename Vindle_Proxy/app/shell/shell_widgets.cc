#include "app/shell/shell_widgets.h"

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

namespace {

QColor styleColour(Toast::Style style) {
  switch (style) {
    case Toast::Style::success: return tokenColour(ColourToken::success, currentScheme());
    case Toast::Style::error: return tokenColour(ColourToken::danger, currentScheme());
    case Toast::Style::warning: return tokenColour(ColourToken::warning, currentScheme());
    case Toast::Style::info: return tokenColour(ColourToken::info, currentScheme());
  }
  return {};
}

QPixmap dot(const QColor& colour) {
  QPixmap pixmap(22, 22);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  QColor outer = colour;
  outer.setAlphaF(0.25);
  painter.setBrush(outer);
  painter.drawEllipse(QRectF(0, 0, 22, 22));
  painter.setBrush(colour);
  painter.drawEllipse(QRectF(6, 6, 10, 10));
  return pixmap;
}

}  // namespace

ToastHost::ToastHost(ToastCenter& center, QWidget* window) : QWidget(window), center_(center), home_(window) {
  setObjectName(QStringLiteral("toastHost"));
  setAttribute(Qt::WA_TranslucentBackground);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16 + 8, 12, 16, 12);
  row->setSpacing(12);
  badge_ = new QLabel(this);
  badge_->setFixedSize(38, 38);
  badge_->setAlignment(Qt::AlignCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  // A toast may name a server, a file or a link's words: plain text.
  title_ = plainLabel(QString(), this);
  title_->setObjectName(QStringLiteral("toastTitle"));
  title_->setWordWrap(true);
  QFont titleFont = title_->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.05);
  titleFont.setWeight(QFont::DemiBold);
  title_->setFont(titleFont);
  message_ = plainLabel(QString(), this);
  message_->setObjectName(QStringLiteral("toastMessage"));
  message_->setWordWrap(true);
  texts->addWidget(title_);
  texts->addWidget(message_);
  action_ = new QToolButton(this);
  action_->setObjectName(QStringLiteral("toastAction"));
  action_->setAutoRaise(true);
  row->addWidget(badge_);
  row->addLayout(texts, 1);
  row->addWidget(action_);
  QObject::connect(action_, &QToolButton::clicked, this, [this] {
    if (center_.current() && center_.current()->action) {
      auto action = center_.current()->action;
      action();
    }
    center_.dismiss();
  });
  QObject::connect(&center_, &ToastCenter::changed, this, &ToastHost::onChanged);
  window->installEventFilter(this);
  onChanged();
}

bool ToastHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched != parentWidget()) return QWidget::eventFilter(watched, event);
  if (event->type() == QEvent::Resize) place();
  // A dialog that held the toast goes: the toast goes back to the window,
  // before the dialog could take it along.
  if (parentWidget() != home_ && (event->type() == QEvent::Hide || event->type() == QEvent::Close)) {
    moveTo(home_);
  }
  return QWidget::eventFilter(watched, event);
}

void ToastHost::moveTo(QWidget* window) {
  if (parentWidget() == window) return;
  const bool visible = isVisible();
  if (parentWidget() && parentWidget() != home_) parentWidget()->removeEventFilter(this);
  setParent(window);
  if (window != home_) window->installEventFilter(this);
  place();
  setVisible(visible);
}

QWidget* ToastHost::hostWindow() const {
  // A dialog over the window (a modal one first, else the active one) holds
  // the toast, so the dialog never covers it.
  for (QWidget* candidate : {QApplication::activeModalWidget(), QApplication::activeWindow()}) {
    if (!candidate || candidate == home_ || !candidate->isVisible()) continue;
    for (QWidget* up = candidate->parentWidget(); up; up = up->parentWidget()) {
      if (up->window() == home_) return candidate;
    }
  }
  return home_;
}

void ToastHost::mousePressEvent(QMouseEvent* event) {
  center_.dismiss();
  event->accept();
}

void ToastHost::place() {
  QWidget* window = parentWidget();
  int width = std::min(window->width() - 32, 520);
  // The height the wrapped texts need at this width (never cut).
  layout()->activate();
  const int height = std::max(layout()->totalHeightForWidth(width), layout()->totalMinimumSize().height());
  resize(width, height);
  // Below the menu bar, never over it.
  int top = 8;
  if (auto* main = qobject_cast<QMainWindow*>(window); main && main->menuWidget() && main->menuWidget()->isVisible()) {
    top += main->menuWidget()->geometry().bottom() + 1;
  }
  move((window->width() - width) / 2, top);
  raise();
}

void ToastHost::onChanged() {
  const auto& toast = center_.current();
  if (!toast) {
    hide();
    return;
  }
  colour_ = styleColour(toast->style);
  badge_->setPixmap(symbolIcon(toast->symbol(), colour_, 22).pixmap(22, 22));
  title_->setText(toast->title);
  message_->setText(toast->message.value_or(QString()));
  message_->setVisible(toast->hasMessage());
  setTextColour(message_, tokenColour(ColourToken::textSecondary, currentScheme()));
  action_->setVisible(toast->hasButton());
  if (toast->hasButton()) {
    action_->setText(*toast->actionTitle);
    action_->setStyleSheet(QStringLiteral("QToolButton{color:%1;font-weight:600;padding:8px 12px;"
                                          "border-radius:14px;background:rgba(%2,%3,%4,36);}")
                               .arg(colour_.name())
                               .arg(colour_.red())
                               .arg(colour_.green())
                               .arg(colour_.blue()));
  }
  setAccessibleName(toast->accessibleLabel());
  moveTo(hostWindow());
  place();
  show();
  update();
}

void ToastHost::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QRectF card = QRectF(rect()).adjusted(2, 1, -2, -4);
  // Shadow, card, stroke, badge disc and the accent bar.
  for (int i = 3; i >= 1; --i) {
    QColor shadow(0, 0, 0, 14);
    painter.setPen(Qt::NoPen);
    painter.setBrush(shadow);
    painter.drawRoundedRect(card.translated(0, i), radius::sheet, radius::sheet);
  }
  QColor surface = palette().color(QPalette::Base);
  surface.setAlphaF(0.97);
  painter.setBrush(surface);
  QColor stroke = colour_;
  stroke.setAlphaF(0.35);
  painter.setPen(QPen(stroke, 1));
  painter.drawRoundedRect(card, radius::sheet, radius::sheet);
  QColor disc = colour_;
  disc.setAlphaF(0.16);
  painter.setPen(Qt::NoPen);
  painter.setBrush(disc);
  painter.drawEllipse(badge_->geometry());
  painter.setBrush(colour_);
  painter.drawRoundedRect(QRectF(card.left() + 3, card.top() + 8, 4, card.height() - 16), 2, 2);
}

StatusFooter::StatusFooter(StatusFooterModel& model, QWidget* parent) : QFrame(parent), model_(model) {
  setObjectName(QStringLiteral("statusFooter"));
  setFrameShape(QFrame::NoFrame);
  setAutoFillBackground(true);
  auto* outer = bareColumn(this, 0);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  divider->setStyleSheet(QStringLiteral("color: palette(mid);"));
  outer->addWidget(divider);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(14, 10, 14, 10);
  row->setSpacing(10);
  dot_ = new QLabel(this);
  dot_->setObjectName(QStringLiteral("footerDot"));
  dot_->setFixedSize(22, 22);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  auto* nameRow = new QHBoxLayout;
  nameRow->setSpacing(4);
  flag_ = new QLabel(this);
  flag_->setObjectName(QStringLiteral("footerFlag"));
  name_ = new QLabel(this);
  name_->setObjectName(QStringLiteral("footerServer"));
  QFont nameFont = name_->font();
  nameFont.setPointSizeF(9.5);
  nameFont.setWeight(QFont::DemiBold);
  name_->setFont(nameFont);
  nameRow->addWidget(flag_);
  name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  name_->setMinimumWidth(0);
  nameRow->addWidget(name_, 1);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("footerStatus"));
  QFont statusFont = status_->font();
  statusFont.setPointSizeF(8.5);
  status_->setFont(statusFont);
  texts->addLayout(nameRow);
  texts->addWidget(status_);
  toggle_ = new QToolButton(this);
  toggle_->setObjectName(QStringLiteral("footerToggle"));
  toggle_->setAutoRaise(true);
  toggle_->setIconSize(QSize(26, 26));
  row->addWidget(dot_);
  row->addLayout(texts, 1);
  row->addSpacing(4);
  row->addWidget(toggle_);
  outer->addLayout(row);
  QObject::connect(toggle_, &QToolButton::clicked, &model_, &StatusFooterModel::toggle);
  // Only labels change here, so the strip follows the connection even while a
  // menu or a question covers the window (the quit question asks about the
  // tunnel the strip shows).
  QObject::connect(&model_, &StatusFooterModel::changed, this, &StatusFooter::onChanged);
  onChanged();
}

void StatusFooter::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  elideName();
}

// One line: a name too long for the strip ends in an ellipsis.
void StatusFooter::elideName() {
  QString full = model_.displayName();
  name_->setToolTip(full);
  int width = name_->width() > 0 ? name_->width() : 160;
  name_->setText(name_->fontMetrics().elidedText(full, Qt::ElideRight, width));
}

void StatusFooter::onChanged() {
  ColourScheme scheme = currentScheme();
  QColor colour = tokenColour(model_.statusColour(), scheme);
  dot_->setPixmap(dot(colour));
  flag_->setText(model_.flag());
  elideName();
  status_->setText(model_.statusText());
  setTextColour(status_, tokenColour(ColourToken::textSecondary, scheme));
  QColor buttonColour = tokenColour(model_.buttonColour(), scheme);
  if (!model_.buttonEnabled()) buttonColour.setAlphaF(0.35);
  toggle_->setIcon(symbolIcon(model_.buttonSymbol(), buttonColour, 52));
  toggle_->setToolTip(model_.buttonToolTip());
  toggle_->setAccessibleName(model_.buttonToolTip());
  toggle_->setEnabled(model_.buttonEnabled());
}

SplashOverlay::SplashOverlay(SplashModel& model, QWidget* window) : QWidget(window), model_(model) {
  setObjectName(QStringLiteral("splash"));
  from_ = to_ = model_.look();
  animation_ = new QVariantAnimation(this);
  animation_->setStartValue(0.0);
  animation_->setEndValue(1.0);
  animation_->setEasingCurve(QEasingCurve::OutCubic);
  QObject::connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    progress_ = value.toDouble();
    if (model_.reduceMotion() && model_.phase() == SplashModel::Phase::leaving) overlayOpacity_ = 1 - progress_;
    update();
  });
  QObject::connect(&model_, &SplashModel::changed, this, &SplashOverlay::onChanged);
  window->installEventFilter(this);
  setGeometry(window->rect());
  raise();
}

void SplashOverlay::settle() {
  animation_->stop();
  progress_ = 1;
  if (model_.reduceMotion() && model_.phase() == SplashModel::Phase::leaving) overlayOpacity_ = 0;
  update();
}

bool SplashOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, event);
}

void SplashOverlay::onChanged() {
  if (model_.dismissed()) {
    hide();
    return;
  }
  auto mix = [this](double a, double b) { return a + (b - a) * progress_; };
  // Continue from wherever the running step has brought the values.
  from_ = {mix(from_.logoScale, to_.logoScale), mix(from_.logoOpacity, to_.logoOpacity),
           mix(from_.ringScale, to_.ringScale), mix(from_.ringOpacity, to_.ringOpacity), 0};
  to_ = model_.look();
  animation_->stop();
  if (to_.animationMs > 0) {
    progress_ = 0;
    animation_->setDuration(to_.animationMs);
    animation_->start();
  } else {
    progress_ = 1;
  }
  raise();
  show();
  update();
}

void SplashOverlay::paintEvent(QPaintEvent*) {
  auto mix = [this](double a, double b) { return a + (b - a) * progress_; };
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(overlayOpacity_);
  // The launch background: a deep gradient of the brand colour.
  QLinearGradient background(0, 0, 0, height());
  background.setColorAt(0, QColor(0x2A, 0x2F, 0x7A));
  background.setColorAt(1, QColor(0x12, 0x14, 0x33));
  painter.fillRect(rect(), background);
  QPointF centre = QRectF(rect()).center();

  double ringScale = mix(from_.ringScale, to_.ringScale);
  painter.save();
  painter.setOpacity(overlayOpacity_ * mix(from_.ringOpacity, to_.ringOpacity));
  painter.translate(centre);
  painter.scale(ringScale, ringScale);
  QRadialGradient glow(QPointF(0, 0), 120);
  glow.setColorAt(40.0 / 120.0, QColor(255, 255, 255, 64));
  glow.setColorAt(1, QColor(255, 255, 255, 0));
  painter.setPen(Qt::NoPen);
  painter.setBrush(glow);
  painter.drawEllipse(QPointF(0, 0), 120, 120);
  painter.restore();

  // The logo: a shield with a bolt, 140 pt across.
  double logoScale = mix(from_.logoScale, to_.logoScale);
  painter.save();
  painter.setOpacity(overlayOpacity_ * mix(from_.logoOpacity, to_.logoOpacity));
  painter.translate(centre);
  painter.scale(logoScale, logoScale);
  QPainterPath shield;
  shield.moveTo(0, -62);
  shield.cubicTo(24, -48, 44, -46, 56, -46);
  shield.cubicTo(56, 10, 36, 44, 0, 64);
  shield.cubicTo(-36, 44, -56, 10, -56, -46);
  shield.cubicTo(-44, -46, -24, -48, 0, -62);
  QLinearGradient fill = palette::buttonGradient(QRectF(-56, -62, 112, 126));
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawPath(shield);
  QPainterPath bolt;
  bolt.moveTo(8, -38);
  bolt.lineTo(-20, 6);
  bolt.lineTo(-2, 6);
  bolt.lineTo(-8, 40);
  bolt.lineTo(20, -6);
  bolt.lineTo(2, -6);
  bolt.closeSubpath();
  painter.setBrush(QColor(Qt::white));
  painter.drawPath(bolt);
  painter.restore();
}

}  // namespace vindle::app
