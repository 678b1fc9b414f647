#pragma once

// The launch overlay of a main window: the logo springs in, a glow ring
// swells and fades behind it, and after 1.4 s the overlay fades away (0.5 s
// without movement when the desktop asks for reduced motion). The model
// holds the target values of each step; the widget animates towards them.

#include <QObject>

#include <vector>

#include "app_models/shell/services.h"

namespace vindle::app {

class SplashModel final : public QObject {
  Q_OBJECT
 public:
  struct Look {
    double logoScale, logoOpacity, ringScale, ringOpacity;
    int animationMs;  // how long the widget takes to reach these values
  };
  enum class Phase { initial, logoIn, ringSwell, ringFade, leaving, dismissed };

  SplashModel(Scheduler& scheduler, bool reduceMotion, QObject* parent = nullptr);
  ~SplashModel() override;

  // When the overlay comes on screen.
  void animateIn();
  Phase phase() const { return phase_; }
  Look look() const;
  bool dismissed() const { return phase_ == Phase::dismissed; }
  bool reduceMotion() const { return reduceMotion_; }

 signals:
  void changed();

 private:
  void enter(Phase phase);

  Scheduler& scheduler_;
  bool reduceMotion_;
  Phase phase_ = Phase::initial;
  std::vector<Scheduler::TimerId> timers_;
};

}  // namespace vindle::app
