#pragma once

// The kit's large round connect control (220 px): rings, glow, disc colours,
// symbol and caption follow a three-state connection state; connecting and
// connected keep moving (a pulse and a turning arc, ripples and a slow
// breath) unless the desktop asks for reduced motion.

#include <QAbstractButton>
#include <QPixmap>

#include <array>
#include <functional>

#include "app/shell/frame_timer.h"

class QPainter;

namespace vindle::app {

class ConnectButton final : public QAbstractButton {
  Q_OBJECT
 public:
  enum class State { disconnected, connecting, connected };
  static constexpr int kConnectingFrameMs = 16;
  static constexpr int kConnectedFrameMs = 100;

  // `clock` gives the time in seconds that drives the motion; the gallery
  // passes a frozen one.
  explicit ConnectButton(QWidget* parent = nullptr, std::function<double()> clock = {});

  State state() const { return state_; }
  void setState(State state);
  void setReduceMotion(bool reduce);
  QSize sizeHint() const override { return {220, 220}; }
  // "Connect VPN", "Connecting", "Disconnect VPN".
  static QString accessibleLabel(State state);
  // "Connect", "Wait...", "Stop" (shown in upper case).
  static QString caption(State state);
  // Whether the frame clock runs (moving states, while shown).
  bool animating() const { return frames_.isActive(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  double now() const;
  void updateTimer();
  void paintButton();
  void paintHalo(QPainter& painter, double t) const;
  void paintRing(QPainter& painter, double t) const;
  void paintCore(QPainter& painter, double t) const;

  State state_ = State::disconnected;
  bool reduceMotion_ = false;
  std::function<double()> clock_;
  FrameTimer frames_;
  struct Look {
    State state = State::disconnected;
    int scheme = -1;
    qreal ratio = 0;
    bool operator==(const Look&) const = default;
  };
  Look layersLook_;
  QPixmap layers_;  // the ring and the core, which stand still
  // The three ripples look the same again every third of their period: a
  // connected frame is one of kRippleSteps pictures of that third (the
  // ripples with the still layers over them), each made the first time it
  // is shown and copied after. Drawing the rings afresh costs several
  // times the copy. A frame still repaints the whole square: the largest
  // ring reaches its edges, and an area of several rectangles (a ring less
  // its disc) would have Qt clip every drawing span by span, which costs
  // more than the pixels it spares.
  static constexpr int kRippleSteps = 16;
  std::array<QPixmap, kRippleSteps> ripples_;
  Look ripplesLook_;
};

}  // namespace vindle::app
