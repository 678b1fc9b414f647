#pragma once

// Physical feedback of a connection attempt: a rumble that grows while the
// tunnel comes up, then a short success feedback and a sound, or a failure
// sound. The desktop has no haptic hardware, so the feedback itself is
// dropped; its timing and the sounds are what this engine decides, and both
// run on the injected scheduler.

#include <QObject>
#include <QString>

#include <optional>

#include "app_models/shell/services.h"

namespace vindle::app {

class HapticEngine final : public QObject {
  Q_OBJECT
 public:
  static constexpr int kRumbleIntervalMs = 180;
  static constexpr int kSuccessDelayMs = 120;
  static constexpr double kIdleIntensity = 0.25;
  static constexpr double kStartIntensity = 0.2;
  static constexpr double kIntensityStep = 0.12;
  // Sound-theme events standing for the system's "connected" and "failed".
  static constexpr const char* kConnectedSound = "complete";
  static constexpr const char* kFailedSound = "dialog-error";
  static constexpr const char* kHapticsKey = "feedback.hapticsEnabled";
  static constexpr const char* kConnectSoundKey = "feedback.connectSoundEnabled";

  HapticEngine(Scheduler& scheduler, Preferences& preferences, Sounds& sounds, QObject* parent = nullptr);
  ~HapticEngine() override;

  // Read at every use; absent or not a Boolean reads as on.
  bool hapticsEnabled() const;
  bool connectSoundEnabled() const;

  void startRumble();
  void stopRumble(bool success);

  bool isRumbling() const { return rumbleTimer_.has_value(); }
  double rumbleIntensity() const { return rumbleIntensity_; }

 signals:
  // One impact of the rumble at `intensity` (0..1).
  void rumbleTicked(double intensity);
  void successFeedbackGiven();

 private:
  void scheduleTick();
  void onTick();

  Scheduler& scheduler_;
  Preferences& preferences_;
  Sounds& sounds_;
  Haptics haptics_;
  std::optional<Scheduler::TimerId> rumbleTimer_;
  double rumbleIntensity_ = kIdleIntensity;
};

}  // namespace vindle::app
