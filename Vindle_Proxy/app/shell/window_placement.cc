#include "app/shell/window_placement.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QShowEvent>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSplitter>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "app/shell/rows.h"
#include "app/shell/palette.h"
#include "app_models/shell/app_notifications.h"
#include "app/platform/platform.h"
#include "app/shell/shell_widgets.h"
#include "app/shell/widget_places.h"

namespace vindle::app {

QRect fitOnScreen(QRect client, QSize minimum, QMargins frame, QRect available, std::optional<QPoint> centre) {
  const QSize room = available.size().shrunkBy(frame);
  QSize size = client.size().boundedTo(room).expandedTo(minimum.boundedTo(room));
  QRect framed(QPoint(0, 0), size.grownBy(frame));
  framed.moveTopLeft(client.topLeft() - QPoint(frame.left(), frame.top()));
  if (centre) framed.moveCenter(*centre);
  // Never partly off the screen.
  framed.moveLeft(std::clamp(framed.left(), available.left(),
                             std::max(available.left(), available.right() - framed.width() + 1)));
  framed.moveTop(std::clamp(framed.top(), available.top(),
                            std::max(available.top(), available.bottom() - framed.height() + 1)));
  return QRect(framed.topLeft() + QPoint(frame.left(), frame.top()), size);
}

namespace {

QScreen* screenOf(const QWidget* window, const QWidget* over) {
  if (over && over->isVisible() && over->screen()) return over->screen();
  if (window->screen()) return window->screen();
  return QGuiApplication::primaryScreen();
}

// The window manager's frame around `window`: as it is once the window is
// framed; before that, on a desktop, room for a title bar (the frame is not
// known until the window shows).
QMargins frameMargins(const QWidget* window) {
  const QRect frame = window->frameGeometry(), client = window->geometry();
  if (frame != client) {
    return QMargins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                    frame.bottom() - client.bottom());
  }
  const QString platform = QGuiApplication::platformName();
  // (A window is visible from its Show event on, mapped only later.)
  if (window->testAttribute(Qt::WA_Mapped) || platform == QLatin1String("offscreen") ||
      platform == QLatin1String("minimal")) {
    return {};
  }
  const int title = std::max(window->style()->pixelMetric(QStyle::PM_TitleBarHeight), window->fontMetrics().height() + 12);
  return QMargins(4, title + 4, 4, 4);
}

void fit(QWidget* window, std::optional<QPoint> centre, QScreen* screen) {
  if (!screen || window->isMaximized() || window->isFullScreen()) return;
  // A window's pos() is its frame's corner, framed or not yet.
  const QMargins frame = frameMargins(window);
  const QPoint inset(frame.left(), frame.top());
  // A layout's minimum taller than the screen gives way (its page scrolls).
  const QSize room = screen->availableGeometry().size().shrunkBy(frame);
  if (!room.isEmpty() && (window->minimumWidth() > room.width() || window->minimumHeight() > room.height())) {
    window->setMinimumSize(window->minimumSize().boundedTo(room));
  }
  const QRect placed = fitOnScreen(QRect(window->pos() + inset, window->size()), window->minimumSize(), frame,
                                   screen->availableGeometry(), centre);
  if (placed.size() != window->size()) window->resize(placed.size());
  if (placed.topLeft() - inset != window->pos()) window->move(placed.topLeft() - inset);
}

}  // namespace

void placeOnScreen(QWidget* window, const QWidget* over) {
  QScreen* screen = screenOf(window, over);
  if (!screen) return;
  const QPoint centre = over && over->isVisible() ? over->frameGeometry().center() : screen->availableGeometry().center();
  fit(window, centre, screen);
}

void keepOnScreen(QWidget* window) { fit(window, std::nullopt, screenOf(window, nullptr)); }

namespace {

class SecondaryWindowPlacer final : public QObject {
 public:
  SecondaryWindowPlacer(QWidget* main) : QObject(main), main_(main) {}

 private:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if ((type != QEvent::Show && type != QEvent::Move && type != QEvent::Resize) || !watched->isWidgetType()) {
      return false;
    }
    auto* window = static_cast<QWidget*>(watched);
    if (!window->isWindow()) return false;
    const Qt::WindowType kind = window->windowType();
    if (kind != Qt::Window && kind != Qt::Dialog && kind != Qt::Sheet) return false;
    // A window the window manager does not manage is not ours to place: the
    // tray icon's, which an XEmbed tray reparents into its slot (its place
    // is then within the slot, and moving it "onto the screen" pushed the
    // picture out of the slot).
    if (window->windowFlags().testFlag(Qt::BypassWindowManagerHint)) return false;
    if (type == QEvent::Show) {
      if (window != main_ && !window->property(kPlaced).toBool()) {
        window->setProperty(kPlaced, true);
        if (window->testAttribute(Qt::WA_Moved)) {
          keepOnScreen(window);
        } else if (qobject_cast<QDialog*>(window) && window->parentWidget()) {
          // A dialog centres itself over its parent's window in its own
          // show event, at the size it lays itself out to there (a message
          // box wraps its text then): placed here, at the size before, it
          // stayed off centre. The frame's check below keeps it on screen.
        } else {
          placeOnScreen(window, window->parentWidget() ? window->parentWidget()->window() : main_.data());
        }
      }
      window->setProperty(kFramed, false);
      keepOnScreenOnceFramed(window, 20);
    } else if (!window->isVisible() || window->property(kFramed).toBool() ||
               window->frameGeometry() == window->geometry()) {
      return false;
    } else {
      // Just framed by the window manager: the frame goes on the screen too.
      window->setProperty(kFramed, true);
      QTimer::singleShot(0, window, [window] { keepOnScreen(window); });
    }
    return false;
  }

  // The window manager may frame a window without moving it (no event
  // says so): asked again a few times, a tenth of a second apart.
  static void keepOnScreenOnceFramed(QWidget* window, int tries) {
    QTimer::singleShot(100, window, [window, tries] {
      if (!window->isVisible() || window->property(kFramed).toBool()) return;
      if (window->frameGeometry() != window->geometry()) {
        window->setProperty(kFramed, true);
        keepOnScreen(window);
      } else if (tries > 1) {
        keepOnScreenOnceFramed(window, tries - 1);
      }
    });
  }

  static constexpr const char* kFramed = "vindleFramedOnScreen";
  static constexpr const char* kPlaced = "vindlePlacedOnScreen";
  QPointer<QWidget> main_;
};

}  // namespace

void placeSecondaryWindows(QWidget* main) { qApp->installEventFilter(new SecondaryWindowPlacer(main)); }

}  // namespace vindle::app
