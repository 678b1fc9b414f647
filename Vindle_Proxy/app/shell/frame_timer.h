#pragma once

// The frame clock of a widget's animation. It runs only while the animation
// wants to move and the widget is shown: a page that is not the visible tab,
// a window sent to the tray or minimised stop it, and showing starts it again.
// A tick repaints the widget only when some of it can be seen (its window is
// exposed and it is not scrolled wholly out of its view). Coarse timers whose
// intervals are whole tenths of a second fire together, so the dashboard's
// animations share one repaint and one flush to the display per frame.

#include <QObject>
#include <QRect>
#include <QTimer>

class QWidget;

namespace vindle::app {

class FrameTimer final : public QObject {
  Q_OBJECT
 public:
  FrameTimer(QWidget* widget, int intervalMs);

  // Whether the animation wants frames; they come only while the widget is
  // shown.
  void setMoving(bool moving);
  bool moving() const { return moving_; }
  void setInterval(int intervalMs);
  int interval() const { return timer_.interval(); }
  // The part of the widget a frame changes (all of it when empty).
  void setDirtyArea(const QRect& area) { dirty_ = area; }
  // Whether the clock is running now.
  bool isActive() const { return timer_.isActive(); }
  // Whether some of the widget is on screen now.
  bool widgetSeen() const;

 signals:
  // Each tick while some of the widget is on screen; the widget is asked to
  // repaint its dirty area after it.
  void frame();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void follow();
  void onTick();

  QWidget* widget_;
  QTimer timer_;
  QRect dirty_;
  bool moving_ = false;
};

}  // namespace vindle::app
