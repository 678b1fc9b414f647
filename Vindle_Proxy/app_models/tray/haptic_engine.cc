#include "app_models/tray/haptic_engine.h"

#include <QPointer>

#include <algorithm>

namespace vindle::app {

HapticEngine::HapticEngine(Scheduler& scheduler, Preferences& preferences, Sounds& sounds, QObject* parent)
    : QObject(parent), scheduler_(scheduler), preferences_(preferences), sounds_(sounds) {}

HapticEngine::~HapticEngine() {
  if (rumbleTimer_) scheduler_.cancel(*rumbleTimer_);
}

bool HapticEngine::hapticsEnabled() const {
  return preferences_.boolean(QString::fromLatin1(kHapticsKey)).value_or(true);
}

bool HapticEngine::connectSoundEnabled() const {
  return preferences_.boolean(QString::fromLatin1(kConnectSoundKey)).value_or(true);
}

void HapticEngine::startRumble() {
  if (!hapticsEnabled()) return;  // a rumble already running goes on
  if (rumbleTimer_) scheduler_.cancel(*rumbleTimer_);
  rumbleTimer_.reset();
  rumbleIntensity_ = kStartIntensity;
  scheduleTick();
}

void HapticEngine::scheduleTick() {
  QPointer<HapticEngine> self(this);
  rumbleTimer_ = scheduler_.after(kRumbleIntervalMs, [self] {
    if (self) self->onTick();
  });
}

void HapticEngine::onTick() {
  rumbleIntensity_ = std::min(rumbleIntensity_ + kIntensityStep, 1.0);
  haptics_.impact(Haptics::Impact::medium);
  emit rumbleTicked(rumbleIntensity_);
  scheduleTick();  // repeating until stopped
}

void HapticEngine::stopRumble(bool success) {
  if (rumbleTimer_) scheduler_.cancel(*rumbleTimer_);
  rumbleTimer_.reset();
  bool haptics = hapticsEnabled();
  bool sound = connectSoundEnabled();
  if (success) {
    if (haptics) {
      QPointer<HapticEngine> self(this);
      scheduler_.after(kSuccessDelayMs, [self] {
        if (!self) return;
        self->haptics_.notify(Haptics::Notice::success);
        emit self->successFeedbackGiven();
      });
    }
    if (sound) sounds_.play(QString::fromLatin1(kConnectedSound));  // does not wait for the haptic
  } else if (sound) {
    sounds_.play(QString::fromLatin1(kFailedSound));
  }
}

}  // namespace vindle::app
