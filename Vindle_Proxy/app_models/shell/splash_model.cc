#include "app_models/shell/splash_model.h"

namespace vindle::app {

SplashModel::SplashModel(Scheduler& scheduler, bool reduceMotion, QObject* parent)
    : QObject(parent), scheduler_(scheduler), reduceMotion_(reduceMotion) {}

SplashModel::~SplashModel() {
  for (auto id : timers_) scheduler_.cancel(id);
}

void SplashModel::enter(Phase phase) {
  phase_ = phase;
  emit changed();
}

void SplashModel::animateIn() {
  if (phase_ != Phase::initial) return;
  if (reduceMotion_) {
    enter(Phase::logoIn);
    timers_.push_back(scheduler_.after(500, [this] { enter(Phase::leaving); }));
    timers_.push_back(scheduler_.after(800, [this] { enter(Phase::dismissed); }));
    return;
  }
  enter(Phase::logoIn);
  timers_.push_back(scheduler_.after(200, [this] { enter(Phase::ringSwell); }));
  timers_.push_back(scheduler_.after(800, [this] { enter(Phase::ringFade); }));
  timers_.push_back(scheduler_.after(1400, [this] { enter(Phase::leaving); }));
  timers_.push_back(scheduler_.after(1800, [this] { enter(Phase::dismissed); }));
}

SplashModel::Look SplashModel::look() const {
  if (reduceMotion_) {
    switch (phase_) {
      case Phase::initial: return {0.6, 0, 0.8, 0, 0};
      case Phase::leaving: return {1, 0, 1, 0, 300};  // the whole overlay fades
      case Phase::dismissed: return {1, 0, 1, 0, 0};
      default: return {1, 1, 1, 0.5, 0};
    }
  }
  switch (phase_) {
    case Phase::initial: return {0.6, 0, 0.8, 0, 0};
    case Phase::logoIn: return {1, 1, 0.8, 0, 600};
    case Phase::ringSwell: return {1, 1, 1.3, 0.5, 600};
    case Phase::ringFade: return {1, 1, 1.6, 0, 600};
    case Phase::leaving:
    case Phase::dismissed: return {1.15, 0, 1.6, 0, 400};
  }
  return {1, 1, 1, 0, 0};
}

}  // namespace vindle::app
