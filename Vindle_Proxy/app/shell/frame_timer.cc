#include "app/shell/frame_timer.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace vindle::app {

FrameTimer::FrameTimer(QWidget* widget, int intervalMs) : QObject(widget), widget_(widget) {
  setInterval(intervalMs);
  widget_->installEventFilter(this);
  QObject::connect(&timer_, &QTimer::timeout, this, &FrameTimer::onTick);
}

void FrameTimer::setMoving(bool moving) {
  moving_ = moving;
  follow();
}

void FrameTimer::setInterval(int intervalMs) {
  if (intervalMs == timer_.interval()) return;  // a running clock would restart
  // Short intervals (a spinner) keep their pace; longer ones may be moved by
  // a few milliseconds so that they wake together.
  timer_.setTimerType(intervalMs < 50 ? Qt::PreciseTimer : Qt::CoarseTimer);
  timer_.setInterval(intervalMs);
}

bool FrameTimer::widgetSeen() const {
  if (!widget_->isVisible()) return false;
  const QWidget* top = widget_->window();
  if (top->isMinimized()) return false;
  if (const QWindow* handle = top->windowHandle(); handle && !handle->isExposed()) return false;
  return !widget_->visibleRegion().isEmpty();
}

bool FrameTimer::eventFilter(QObject* watched, QEvent* event) {
  // Hide also comes when the window is minimised, Show when it is restored.
  if (watched == widget_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) follow();
  return QObject::eventFilter(watched, event);
}

void FrameTimer::follow() {
  // isVisible() stays true in a minimised window, whose widgets were told
  // they are hidden; isHidden() of the window's contents tells neither, so
  // the window state is read as well.
  const bool run = moving_ && widget_->isVisible() && !widget_->window()->isMinimized();
  if (run && !timer_.isActive()) timer_.start();
  if (!run) timer_.stop();
}

void FrameTimer::onTick() {
  if (!widgetSeen()) return;
  emit frame();
  if (dirty_.isEmpty()) widget_->update();
  else widget_->update(dirty_);
}

}  // namespace vindle::app
