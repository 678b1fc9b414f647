#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QWidget>

#include <cstdio>
#include <ctime>

namespace vindle::app {

// Watches the whole application for the first paint of anything in `window`.
// The window itself never gets a paint event of its own: its central page
// and the launch overlay are opaque and cover it whole, so Qt paints only
// them; and the exposure of its native window goes to the QWindow, not to
// the widget. The watch leaves once it has reported.
class FirstPaintReporter final : public QObject {
 public:
  FirstPaintReporter(bool enabled, const QWidget& window, const QElapsedTimer& sinceMain)
      : window_(window), sinceMain_(sinceMain) {
    if (enabled) qApp->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint || !watched->isWidgetType()) return false;
    if (static_cast<QWidget*>(watched)->window() != &window_) return false;
    qApp->removeEventFilter(this);
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::fprintf(stderr, "vindleproxy-app: first paint at %lld.%09ld (%lld ms after main)\n",
                 static_cast<long long>(now.tv_sec), now.tv_nsec, static_cast<long long>(sinceMain_.elapsed()));
    return false;
  }

 private:
  const QWidget& window_;
  const QElapsedTimer& sinceMain_;
};

}  // namespace vindle::app
