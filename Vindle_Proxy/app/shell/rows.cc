#include "app/shell/rows.h"

#include "app/shell/elapsed_text.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLayout>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"

namespace vindle::app {

void setTextColour(QWidget* widget, const QColor& colour) {
  QPalette colours = widget->palette();
  colours.setColor(QPalette::WindowText, colour);
  widget->setPalette(colours);
}

QLabel* plainLabel(const QString& text, TextStyle style, const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(typography(style));
  label->setTextFormat(Qt::PlainText);
  setTextColour(label, colour);
  return label;
}

QLabel* centredLabel(const QString& text, TextStyle style, QWidget* parent, bool secondary) {
  auto* label = new QLabel(text, parent);
  label->setFont(typography(style));
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  if (secondary) label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

QLabel* centredSymbol(const QString& symbol, const QColor& colour, int size, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(symbolIcon(symbol, colour, size).pixmap(size, size));
  label->setAlignment(Qt::AlignCenter);
  return label;
}

QLabel* pageTitle(const QString& text, QWidget* parent) {
  auto* title = new QLabel(text, parent);
  title->setFont(typography(TextStyle::title));
  return title;
}

QLabel* secondaryLabel(const QString& text, double factor, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * factor);
  label->setFont(font);
  setTextColour(label, palette::textSecondary(currentScheme()));
  return label;
}

QLabel* smallHeading(const QString& text, QWidget* parent) {
  QLabel* label = secondaryLabel(text.toUpper(), 0.9, parent);
  setDemiBold(label);
  return label;
}

QLabel* secondaryText(const QString& text, QWidget* parent, TextStyle style) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setFont(typography(style));
  label->setStyleSheet(
      QStringLiteral("color:%1;").arg(palette::textSecondary(currentScheme()).name(QColor::HexArgb)));
  return label;
}

void setDemiBold(QWidget* widget) {
  QFont font = widget->font();
  font.setWeight(QFont::DemiBold);
  widget->setFont(font);
}

void scaleFont(QWidget* widget, double factor, QFont::Weight weight, bool mono) {
  QFont font = mono ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : widget->font();
  font.setPointSizeF(widget->font().pointSizeF() * factor);
  font.setWeight(weight);
  widget->setFont(font);
}

QLabel* commandLabel(const QString& command, const QString& name, QWidget* parent) {
  auto* label = new QLabel(command, parent);
  label->setObjectName(name);
  label->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

QLabel* sectionCaption(const QString& text, QWidget* parent) {
  return secondaryText(text.toUpper(), parent, TextStyle::captionBold);
}

QLabel* addSectionCaption(QVBoxLayout* column, const QString& text, QWidget* parent) {
  column->addSpacing(spacing::s);
  QLabel* caption = sectionCaption(text, parent);
  column->addWidget(caption);
  return caption;
}

UpdateRows addUpdateRows(QVBoxLayout* column, const QString& buttonName, QWidget* parent) {
  QLabel* updated = secondaryText(QString(), parent, TextStyle::body);
  QWidget* updatedRow = titledLine(QObject::tr("Last Updated"), updated, parent);
  column->addWidget(updatedRow);
  auto* row = new QHBoxLayout;
  auto* button = new QPushButton(QObject::tr("Update Now"), parent);
  button->setObjectName(buttonName);
  row->addWidget(button);
  row->addStretch(1);
  QLabel* progress = secondaryText(QObject::tr("Updating\u2026"), parent);
  row->addWidget(progress);
  column->addLayout(row);
  return {updatedRow, updated, button, progress};
}

void UpdateRows::show(const std::optional<QDateTime>& lastUpdated, bool updating) const {
  updatedRow->setVisible(lastUpdated.has_value());
  if (lastUpdated) updated->setText(elapsedText(*lastUpdated));
  button->setEnabled(!updating);
  progress->setVisible(updating);
}

QWidget* busyBar(int maxWidth, QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  bar->setRange(0, 0);
  bar->setMaximumWidth(maxWidth);
  return bar;
}

QPushButton* sourceLinkButton(const QString& text, int symbolSize, bool wrap, const QString& url,
                              std::function<void(const QString& url)> openUrl, QWidget* parent) {
  auto* source = new QPushButton(parent);
  source->setFlat(true);
  source->setCursor(Qt::PointingHandCursor);
  auto* line = bareLine(source);
  auto* label = secondaryText(text, source);
  label->setWordWrap(wrap);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  line->addWidget(label);
  line->addStretch(1);
  auto* outside = new QLabel(source);
  outside->setPixmap(symbolIcon(QStringLiteral("arrow.up.right.square"), palette::textSecondary(currentScheme()),
                                symbolSize)
                         .pixmap(symbolSize, symbolSize));
  outside->setAttribute(Qt::WA_TransparentForMouseEvents);
  line->addWidget(outside);
  source->setMinimumHeight(24);
  QObject::connect(source, &QPushButton::clicked, source, [url, openUrl = std::move(openUrl)] {
    if (openUrl) openUrl(url);
  });
  return source;
}

QToolButton* symbolButton(const QString& name, const QString& symbol, const QColor& colour, int pixels,
                          QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setIcon(symbolIcon(symbol, colour, pixels));
  button->setAutoRaise(true);
  return button;
}

QToolButton* tipButton(const QString& name, const QString& symbol, const QColor& colour, const QString& tip,
                       QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setIcon(symbolIcon(symbol, colour));
  button->setToolTip(tip);
  return button;
}

QHBoxLayout* choiceButton(const QString& name, const QString& title, int inset, QPushButton** button,
                          QWidget* parent) {
  *button = new QPushButton(parent);
  (*button)->setObjectName(name);
  (*button)->setAccessibleName(title);
  (*button)->setFlat(true);
  (*button)->setCursor(Qt::PointingHandCursor);
  auto* line = new QHBoxLayout(*button);
  line->setContentsMargins(inset, spacing::xs, inset, spacing::xs);
  return line;
}

void finishChoice(QPushButton* button, QHBoxLayout* line, bool checked) {
  if (checked) {
    auto* check = new QLabel(button);
    check->setObjectName(QStringLiteral("checked"));
    check->setPixmap(symbolIcon(QStringLiteral("checkmark"), palette::accent(currentScheme()), 18).pixmap(18, 18));
    line->addWidget(check);
  }
  for (QLabel* label : button->findChildren<QLabel*>()) label->setAttribute(Qt::WA_TransparentForMouseEvents);
}

QLineEdit* searchField(const QString& name, const QString& placeholder, QWidget* parent, const QString& text) {
  auto* field = new QLineEdit(text, parent);
  field->setObjectName(name);
  field->setPlaceholderText(placeholder);
  field->setClearButtonEnabled(true);
  return field;
}

QMessageBox* noticeBox(const QString& name, const QString& title, const QString& text, QWidget* parent) {
  auto* box = new QMessageBox(QMessageBox::Information, title, text, QMessageBox::NoButton, parent);
  box->setObjectName(name);
  showPlainText(box);
  box->addButton(QObject::tr("OK"), QMessageBox::RejectRole);
  box->setAttribute(Qt::WA_DeleteOnClose);
  return box;
}

void showPlainText(QMessageBox* box) {
  box->setTextFormat(Qt::PlainText);
  // The informative label reads its text as rich text whenever it looks like
  // markup; it has no setting of its own.
  if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    label->setTextFormat(Qt::PlainText);
  }
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  return label;
}

QMessageBox* warningAlert(const QString& name, const QString& title, const QString& text, QWidget* parent) {
  auto* box = new QMessageBox(QMessageBox::Warning, title, QStringLiteral("<b>%1</b>").arg(title.toHtmlEscaped()),
                              QMessageBox::Ok, parent);
  box->setObjectName(name);
  box->setTextFormat(Qt::RichText);
  box->setInformativeText(text);
  // The informative label reads its text as rich text whenever it looks like
  // markup, and entities are shown as typed otherwise: plain, always.
  if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    label->setTextFormat(Qt::PlainText);
  }
  box->setAttribute(Qt::WA_DeleteOnClose);
  return box;
}

QDialog* closingSheet(QWidget* parent, const QString& title, const QString& name) {
  auto* sheet = new QDialog(parent);
  if (!name.isEmpty()) sheet->setObjectName(name);
  sheet->setWindowTitle(title);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  return sheet;
}

QScrollArea* framelessScrollArea(QWidget* parent, QWidget* content) {
  auto* scroll = new QScrollArea(parent);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  if (content) scroll->setWidget(content);
  return scroll;
}

QVBoxLayout* scrolledColumn(QWidget* page, int gap) {
  auto* outer = bareColumn(page);
  QScrollArea* scroll = framelessScrollArea(page);
  auto* content = new QWidget(scroll);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(spacing::xl, spacing::l, spacing::xl, spacing::l);
  column->setSpacing(gap);
  scroll->setWidget(content);
  outer->addWidget(scroll);
  return column;
}

QVBoxLayout* titledColumn(QWidget* page, const QString& title, int gap) {
  QVBoxLayout* column = scrolledColumn(page, gap);
  column->addWidget(pageTitle(title, column->parentWidget()));
  return column;
}

namespace {

template <class Box>
Box* bare(QWidget* widget, int gap) {
  auto* box = new Box(widget);
  box->setContentsMargins(0, 0, 0, 0);
  if (gap >= 0) box->setSpacing(gap);
  return box;
}

}  // namespace

QVBoxLayout* bareColumn(QWidget* widget, int gap) { return bare<QVBoxLayout>(widget, gap); }

QHBoxLayout* bareLine(QWidget* widget, int gap) { return bare<QHBoxLayout>(widget, gap); }

QWidget* titledLine(const QString& title, QWidget* trailing, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = bareLine(row);
  layout->addWidget(new QLabel(title, row), 1);
  trailing->setParent(row);
  layout->addWidget(trailing);
  return row;
}

QVBoxLayout* rebuiltBody(QVBoxLayout* column, int gap) {
  auto* body = new QVBoxLayout;
  body->setSpacing(gap);
  column->addLayout(body);
  column->addStretch(1);
  return body;
}

namespace {

// The timer is watched: one that is a member of the page is gone before the
// page's last hide, sent while it is being destroyed.
class ShowWatcher final : public QObject {
 public:
  ShowWatcher(QWidget* page, std::function<void()> refresh, QTimer* timer)
      : QObject(page), refresh_(std::move(refresh)), timer_(timer) {
    page->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != parent()) return false;
    if (event->type() == QEvent::Show) {
      if (refresh_) refresh_();
      if (timer_) timer_->start();
    } else if (event->type() == QEvent::Hide && timer_) {
      timer_->stop();
    }
    return false;
  }

 private:
  std::function<void()> refresh_;
  QPointer<QTimer> timer_;
};

}  // namespace

QStackedWidget* pageStack(QWidget* page, QVBoxLayout* outer, QWidget* root) {
  auto* stack = new QStackedWidget(page);
  stack->addWidget(root);
  outer->addWidget(stack);
  return stack;
}

std::function<void()> pushOnStack(QStackedWidget* stack, QWidget* page) {
  stack->addWidget(page);
  stack->setCurrentWidget(page);
  return [stack, page] {
    stack->removeWidget(page);
    page->deleteLater();
    stack->setCurrentIndex(0);
  };
}

void leavePage(QWidget* page) {
  for (QWidget* up = page->parentWidget(); up; up = up->parentWidget()) {
    if (up->objectName() != QStringLiteral("pushedPage")) continue;
    if (auto* back = up->findChild<QAbstractButton*>(QStringLiteral("backButton"), Qt::FindDirectChildrenOnly)) {
      back->click();
      return;
    }
  }
  QWidget* window = page->window();
  if (window == page || qobject_cast<QDialog*>(window) != nullptr) window->close();
}

bool coveredByMenuOrDialog(const QWidget* page) {
  if (page == nullptr) return false;
  if (QWidget* popup = QApplication::activePopupWidget(); popup != nullptr && popup->isVisible()) return true;
  // A sheet the page opened on itself may follow its changes live (the page
  // deletes only what it laid out); one hung on a row, or another window's,
  // holds the rebuild.
  QWidget* modal = QApplication::activeModalWidget();
  return modal != nullptr && modal->isVisible() && modal != page->window() && !modal->isAncestorOf(page) &&
         modal->parentWidget() != page;
}

namespace {

// A page's rebuild held back while a menu or dialog covers it. It runs as
// soon as a covering dialog has finished (as a rebuild on the dialog's own
// change did before), else on the first tick of its timer that finds the
// page uncovered; then it goes.
class HeldRebuild final : public QObject {
 public:
  explicit HeldRebuild(QWidget* page) : QObject(page), page_(page) {
    setObjectName(QStringLiteral("heldRebuild"));
    timer_.setInterval(150);
    connect(&timer_, &QTimer::timeout, this, &HeldRebuild::runIfUncovered);
    timer_.start();
    watchDialog();
  }
  void hold(std::function<void()> build) { build_ = std::move(build); }

 private:
  void watchDialog() {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || dialog == watched_) return;
    watched_ = dialog;
    connect(dialog, &QDialog::finished, this, &HeldRebuild::runIfUncovered);
  }
  void runIfUncovered() {
    if (coveredByMenuOrDialog(page_)) {
      watchDialog();  // a dialog opened from the first one
      return;
    }
    timer_.stop();
    auto build = std::move(build_);
    setObjectName(QString());  // a change from here on starts afresh
    deleteLater();
    if (build) build();
  }

  QWidget* page_;
  QPointer<QDialog> watched_;
  QTimer timer_;
  std::function<void()> build_;
};

}  // namespace

void rebuildWhenUncovered(QWidget* page, std::function<void()> build) {
  auto* held = page->findChild<HeldRebuild*>(QStringLiteral("heldRebuild"), Qt::FindDirectChildrenOnly);
  if (held == nullptr && !coveredByMenuOrDialog(page)) {
    build();
    return;
  }
  if (held == nullptr) held = new HeldRebuild(page);
  held->hold(std::move(build));
}

void refreshOnShow(QWidget* page, std::function<void()> refresh) { new ShowWatcher(page, std::move(refresh), nullptr); }

void tickWhileShown(QWidget* page, QTimer* timer, std::function<void()> refresh) {
  new ShowWatcher(page, std::move(refresh), timer);
}

QVBoxLayout* paddedScrollColumn(QVBoxLayout* outer, QWidget* page, int gap, int stretch) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(gap);
  outer->addWidget(framelessScrollArea(page, content), stretch);
  return column;
}

QWidget* scrollingBody(QWidget* page, QVBoxLayout* outer) {
  QScrollArea* scroll = framelessScrollArea(page);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* body = new QWidget(scroll);
  scroll->setWidget(body);
  outer->addWidget(scroll, 1);
  return body;
}

QVBoxLayout* listScrollColumn(QWidget* page, QVBoxLayout* outer) {
  auto* column = new QVBoxLayout(scrollingBody(page, outer));
  column->setContentsMargins(16, 8, 16, 16);
  column->setSpacing(8);
  return column;
}

void clearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->setParent(nullptr);
      widget->deleteLater();
    }
    if (QLayout* inner = item->layout()) clearLayout(inner);
    delete item;
  }
}

namespace {

void showItems(QLayout* layout) {
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (QWidget* widget = item->widget()) {
      if (!widget->testAttribute(Qt::WA_WState_ExplicitShowHide)) widget->show();
    } else if (QLayout* inner = item->layout()) {
      showItems(inner);
    }
  }
}

}  // namespace

void showLaidOutNow(QLayout* layout) {
  showItems(layout);
  layout->activate();
}

namespace {

QHBoxLayout* rowLayout(QWidget* row, const std::optional<QString>& symbol) {
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(12, 8, 12, 8);
  layout->setSpacing(12);
  if (symbol) {
    auto* icon = new QLabel(row);
    icon->setObjectName(QStringLiteral("rowSymbol"));
    icon->setFixedWidth(24);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(symbolIcon(*symbol, tokenColour(ColourToken::accent, currentScheme()), 18).pixmap(18, 18));
    layout->addWidget(icon);
  }
  return layout;
}

QLabel* secondary(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  setTextColour(label, tokenColour(ColourToken::textSecondary, currentScheme()));
  return label;
}

}  // namespace

ValueRow::ValueRow(const QString& title, const QString& value, const std::optional<QString>& symbol, QWidget* parent)
    : QWidget(parent) {
  auto* layout = rowLayout(this, symbol);
  auto* titleLabel = new QLabel(title, this);
  titleLabel->setObjectName(QStringLiteral("rowTitle"));
  titleLabel->setTextFormat(Qt::PlainText);
  layout->addWidget(titleLabel);
  layout->addStretch(1);
  value_ = secondary(value, this);
  value_->setTextFormat(Qt::PlainText);
  value_->setObjectName(QStringLiteral("rowValue"));
  layout->addWidget(value_);
}

ChevronRow::ChevronRow(const QString& title, const std::optional<QString>& symbol, QWidget* parent)
    : QWidget(parent) {
  setCursor(Qt::PointingHandCursor);
  auto* layout = rowLayout(this, symbol);
  auto* titleLabel = new QLabel(title, this);
  titleLabel->setObjectName(QStringLiteral("rowTitle"));
  titleLabel->setTextFormat(Qt::PlainText);
  layout->addWidget(titleLabel);
  layout->addStretch(1);
  auto* chevron = secondary(QStringLiteral("\u203A"), this);
  QFont font = chevron->font();
  font.setWeight(QFont::DemiBold);
  font.setPointSizeF(font.pointSizeF() * 1.3);
  chevron->setFont(font);
  layout->addWidget(chevron);
}

ClickableSurface::ClickableSurface(std::function<void()> action, std::function<void(QPoint)> menu, QWidget* parent)
    : QWidget(parent), action_(std::move(action)), menu_(std::move(menu)) {
  setCursor(Qt::PointingHandCursor);
}

void ClickableSurface::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && action_) action_();
  if (event->button() == Qt::RightButton && menu_) menu_(event->globalPosition().toPoint());
}

void ChevronRow::mouseReleaseEvent(QMouseEvent* event) {
  if (rect().contains(event->position().toPoint())) emit activated();
  QWidget::mouseReleaseEvent(event);
}

ActionRow::ActionRow(const QString& title, const QString& symbol, bool destructive, QWidget* parent)
    : QWidget(parent) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(title);
  auto* layout = rowLayout(this, symbol);
  const ColourScheme scheme = currentScheme();
  const QColor tint = destructive ? palette::systemRed(scheme) : tokenColour(ColourToken::accent, scheme);
  if (destructive) {
    findChild<QLabel*>(QStringLiteral("rowSymbol"))->setPixmap(symbolIcon(symbol, tint, 18).pixmap(18, 18));
  }
  auto* titleLabel = new QLabel(title, this);  // verbatim
  titleLabel->setObjectName(QStringLiteral("rowTitle"));
  setTextColour(titleLabel, tint);
  layout->addWidget(titleLabel);
  layout->addStretch(1);
}

void ActionRow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit activated();
  QWidget::mouseReleaseEvent(event);
}

void ActionRow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
    emit activated();
    return;
  }
  QWidget::keyPressEvent(event);
}

void ActionRow::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (!hasFocus()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(tokenColour(ColourToken::accent, currentScheme()), 1.5));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 6, 6);
}

ToggleRow::ToggleRow(const QString& title, bool on, const std::optional<QString>& symbol, QWidget* parent)
    : QWidget(parent) {
  auto* layout = rowLayout(this, symbol);
  auto* titleLabel = new QLabel(title, this);  // verbatim
  titleLabel->setObjectName(QStringLiteral("rowTitle"));
  layout->addWidget(titleLabel, 1);
  toggle_ = new QCheckBox(this);
  toggle_->setObjectName(QStringLiteral("rowToggle"));
  toggle_->setChecked(on);
  layout->addWidget(toggle_);
  QObject::connect(toggle_, &QCheckBox::toggled, this, &ToggleRow::toggled);
  setCursor(Qt::PointingHandCursor);
}

void ToggleRow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && toggle_->isEnabled()) {
    toggle_->click();
    event->accept();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

DisclosureGroup::DisclosureGroup(const QString& label, QWidget* content, bool expanded, QWidget* parent)
    : QWidget(parent), content_(content), expanded_(expanded) {
  auto* layout = bareColumn(this);
  header_ = new QPushButton(this);
  header_->setObjectName(QStringLiteral("disclosureHeader"));
  header_->setFlat(true);
  header_->setCursor(Qt::PointingHandCursor);
  header_->setStyleSheet(QStringLiteral("QPushButton{border:none;text-align:left;padding:0;}"));
  // The whole header row is the hit area, the gap between label and
  // chevron included.
  auto* row = new QHBoxLayout(header_);
  row->setContentsMargins(12, 8, 12, 8);
  auto* title = new QLabel(label, header_);
  title->setObjectName(QStringLiteral("disclosureTitle"));
  title->setTextFormat(Qt::PlainText);
  title->setAttribute(Qt::WA_TransparentForMouseEvents);
  chevron_ = secondary(QString(), header_);
  chevron_->setObjectName(QStringLiteral("disclosureChevron"));
  chevron_->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(title);
  row->addStretch(1);
  row->addWidget(chevron_);
  header_->setMinimumHeight(row->sizeHint().height());
  layout->addWidget(header_);
  content_->setParent(this);
  layout->addWidget(content_);
  QObject::connect(header_, &QPushButton::clicked, this, [this] {
    toggle();
    emit expandedChanged(expanded_);
  });
  setExpanded(expanded);
}

void DisclosureGroup::setExpanded(bool expanded) {
  expanded_ = expanded;
  chevron_->setText(expanded ? QStringLiteral("⌄") : QStringLiteral("›"));
  chevron_->setProperty("symbol", chevronSymbol());
  content_->setVisible(expanded);
}

QString elapsedText(const QDateTime& then) {
  const qint64 seconds = qMax<qint64>(0, then.secsTo(QDateTime::currentDateTime()));
  const auto count = [](qint64 n, const QString& one, const QString& many) { return (n == 1 ? one : many).arg(n); };
  if (seconds < 60) return QObject::tr("just now");
  if (seconds < 3600) return count(seconds / 60, QObject::tr("%1 minute ago"), QObject::tr("%1 minutes ago"));
  if (seconds < 86400) return count(seconds / 3600, QObject::tr("%1 hour ago"), QObject::tr("%1 hours ago"));
  return count(seconds / 86400, QObject::tr("%1 day ago"), QObject::tr("%1 days ago"));
}

}  // namespace vindle::app
