#include "app/shell/widget_places.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace vindle::app {
namespace {

constexpr int kTextLimit = 300;
constexpr int kItemLimit = 200;

QString oneLine(QString text) {
  text.replace(QLatin1Char('\n'), QLatin1Char(' '));
  text.replace(QChar(0x2028), QLatin1Char(' '));
  return text.simplified().left(kTextLimit);
}

// Whether a click at `point` of the window `top` reaches `widget` (no modal
// window, overlay, sibling or scrolled-out edge in the way).
bool reaches(QWidget* widget, QWidget* top, QPoint point) {
  QWidget* modal = QApplication::activeModalWidget();
  if (modal && modal != top && !modal->isAncestorOf(top)) return false;
  if (!top->rect().contains(point)) return false;
  QWidget* hit = top->childAt(point);
  return hit == widget || (hit && widget->isAncestorOf(hit));
}

// A field whose text may be printed: shown as typed and offered to the
// clipboard (the sign-in forms turn the menu off on fields holding secrets).
bool showsItsText(const QLineEdit* edit) {
  return edit->echoMode() == QLineEdit::Normal && edit->contextMenuPolicy() != Qt::NoContextMenu;
}

class Printer final : public QObject {
 public:
  explicit Printer(QObject* owner) : QObject(owner) {
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &Printer::print);
    timer->start(250);
  }

 private:
  // Places are keyed by what they name; a place that went away is told once
  // ("gone: <key>"), a text that comes back is printed again.
  void print() {
    QHash<QString, QString> places;
    QSet<QString> texts;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (!top->isVisible() || !top->isWindow()) continue;
      const QString id = QString::number(static_cast<unsigned long long>(top->winId()));
      places.insert(QStringLiteral("window ") + id, QStringLiteral("window: %1 %2").arg(id, oneLine(top->windowTitle())));
      QList<QWidget*> widgets = top->findChildren<QWidget*>();
      widgets.prepend(top);
      for (QWidget* widget : widgets) {
        if (widget->window() != top || !widget->isVisible()) continue;
        const QString name = widget->objectName();
        if (!name.isEmpty() && !name.startsWith(QLatin1String("qt_"))) {
          const QPoint centre = widget->mapTo(top, widget->rect().center());
          if (reaches(widget, top, centre)) {
            places.insert(QStringLiteral("widget %1 in window %2").arg(name, id),
                          QStringLiteral("widget: %1 %2 %3 in window %4").arg(name).arg(centre.x()).arg(centre.y()).arg(id));
          }
          if (!widget->isEnabled()) {
            places.insert(QStringLiteral("disabled widget %1 in window %2").arg(name, id),
                          QStringLiteral("disabled: widget %1 in window %2").arg(name, id));
          }
          if (auto* edit = qobject_cast<QLineEdit*>(widget); edit && showsItsText(edit)) {
            places.insert(QStringLiteral("field %1 in window %2").arg(name, id),
                          QStringLiteral("field: %1 in window %2 %3").arg(name, id, edit->text().left(kTextLimit)));
          }
          if (auto* view = qobject_cast<QAbstractItemView*>(widget)) addItems(view, top, id, places, texts);
        }
        QString text;
        if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(widget)) text = button->text();
        else if (auto* box = qobject_cast<QComboBox*>(widget))
          text = box->currentIndex() < 0 ? box->placeholderText() : box->currentText();
        if (!text.isEmpty()) texts.insert(QStringLiteral("text: %1 %2").arg(id, oneLine(text)));
      }
    }
    for (auto it = printed_.cbegin(); it != printed_.cend(); ++it) {
      if (!places.contains(it.key())) printRunLine(QStringLiteral("gone: ") + it.key());
    }
    for (auto it = places.cbegin(); it != places.cend(); ++it) {
      if (printed_.value(it.key()) != it.value()) printRunLine(it.value());
    }
    for (const QString& line : texts) {
      if (!printedTexts_.contains(line)) printRunLine(line);
    }
    printed_ = std::move(places);
    printedTexts_ = std::move(texts);
  }

  // The rows of a named list: "item: <list> <row> <x> <y> in window <id> <text>".
  static void addItems(QAbstractItemView* view, QWidget* top, const QString& id, QHash<QString, QString>& places,
                       QSet<QString>& texts) {
    const QAbstractItemModel* model = view->model();
    if (!model) return;
    for (int row = 0; row < model->rowCount() && row < kItemLimit; ++row) {
      const QModelIndex index = model->index(row, 0);
      const QRect cell = view->visualRect(index);
      if (!cell.isValid() || !view->viewport()->rect().contains(cell.center())) continue;
      const QPoint centre = view->viewport()->mapTo(top, cell.center());
      if (!reaches(view, top, centre)) continue;
      places.insert(QStringLiteral("item %1 %2 in window %3").arg(view->objectName()).arg(row).arg(id),
                    QStringLiteral("item: %1 %2 %3 %4 in window %5 %6")
                        .arg(view->objectName())
                        .arg(row)
                        .arg(centre.x())
                        .arg(centre.y())
                        .arg(id, oneLine(index.data().toString())));
      // What a row says beyond its text (a member in use, a probe's result):
      // "state: <list> <row> in window <id> <accessible text> | <description>".
      const QString description = index.data(Qt::AccessibleDescriptionRole).toString();
      const QString said = index.data(Qt::AccessibleTextRole).toString();
      if (!description.isEmpty() || !said.isEmpty()) {
        places.insert(QStringLiteral("row state %1 %2 in window %3").arg(view->objectName()).arg(row).arg(id),
                      QStringLiteral("state: %1 %2 in window %3 %4 | %5")
                          .arg(view->objectName())
                          .arg(row)
                          .arg(id, oneLine(said.isEmpty() ? index.data().toString() : said), oneLine(description)));
      }
      // A delegate that names the controls it paints: each printed as a widget,
      // and the texts of its rows as texts.
      const auto* parts = dynamic_cast<const NamedItemParts*>(view->itemDelegateForIndex(index));
      if (!parts) continue;
      for (const NamedItemParts::Part& part : parts->namedParts(cell, index)) {
        const QPoint inside = cell.topLeft() + part.area.center();
        if (!view->viewport()->rect().contains(inside)) continue;
        const QPoint at = view->viewport()->mapTo(top, inside);
        places.insert(QStringLiteral("widget %1 in window %2").arg(part.name, id),
                      QStringLiteral("widget: %1 %2 %3 in window %4").arg(part.name).arg(at.x()).arg(at.y()).arg(id));
      }
      for (const QString& text : parts->shownTexts(index)) texts.insert(QStringLiteral("text: %1 %2").arg(id, oneLine(text)));
    }
  }

  QHash<QString, QString> printed_;
  QSet<QString> printedTexts_;
};

}  // namespace

void printWidgetPlacesWhenAsked(QObject* owner) {
  if (qEnvironmentVariableIsSet("VINDLE_PROXY_PRINT_WIDGETS")) new Printer(owner);
}

void printRunLine(const QString& line) {
  std::printf("%s\n", qPrintable(line));
  std::fflush(stdout);
}

}  // namespace vindle::app
