// The connection feedback's timing and sounds on virtual time.

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "app_models/tray/haptic_engine.h"
#include "app_models/testing/fakes.h"

namespace vindle::app {
namespace {

struct Rig {
  testing::FakeScheduler clock;
  testing::MemoryPreferences preferences;
  testing::RecordingSounds sounds;
  HapticEngine engine{clock, preferences, sounds};
};

TEST(HapticEngine, RumbleRisesEveryTickToFullAndStopsOnOutcome) {
  Rig rig;
  EXPECT_DOUBLE_EQ(rig.engine.rumbleIntensity(), 0.25);
  QSignalSpy ticks(&rig.engine, &HapticEngine::rumbleTicked);
  rig.engine.startRumble();
  EXPECT_TRUE(rig.engine.isRumbling());
  EXPECT_DOUBLE_EQ(rig.engine.rumbleIntensity(), 0.2);
  rig.clock.advance(179);
  EXPECT_EQ(ticks.count(), 0);
  rig.clock.advance(1);
  ASSERT_EQ(ticks.count(), 1);
  EXPECT_NEAR(ticks.at(0).at(0).toDouble(), 0.32, 1e-9);
  rig.clock.advance(180 * 5);
  EXPECT_LT(rig.engine.rumbleIntensity(), 1.0);  // six ticks: not yet full
  rig.clock.advance(180);
  EXPECT_DOUBLE_EQ(rig.engine.rumbleIntensity(), 1.0);  // the seventh, 1.26 s in
  rig.clock.advance(180 * 3);
  EXPECT_DOUBLE_EQ(rig.engine.rumbleIntensity(), 1.0);
  EXPECT_EQ(ticks.count(), 10);

  rig.engine.stopRumble(true);
  EXPECT_FALSE(rig.engine.isRumbling());
  rig.clock.advance(1000);
  EXPECT_EQ(ticks.count(), 10);
}

TEST(HapticEngine, RestartKeepsOneTimerFromTheStartIntensity) {
  Rig rig;
  QSignalSpy ticks(&rig.engine, &HapticEngine::rumbleTicked);
  rig.engine.startRumble();
  rig.clock.advance(400);
  rig.engine.startRumble();
  EXPECT_DOUBLE_EQ(rig.engine.rumbleIntensity(), 0.2);
  EXPECT_EQ(rig.clock.pending(), 1u);
  ticks.clear();
  rig.clock.advance(180);
  ASSERT_EQ(ticks.count(), 1);
  EXPECT_NEAR(ticks.at(0).at(0).toDouble(), 0.32, 1e-9);
}

TEST(HapticEngine, OutcomeFeedbackFollowsTheSettings) {
  struct Case {
    const char* name;
    std::optional<QVariant> haptics;
    std::optional<QVariant> sound;
    bool success;
    bool rumbles;
    int successFeedback;
    std::vector<QString> sounds;
  };
  const QString ok = QString::fromLatin1(HapticEngine::kConnectedSound);
  const QString failed = QString::fromLatin1(HapticEngine::kFailedSound);
  const Case cases[] = {
      {"fresh defaults, success", {}, {}, true, true, 1, {ok}},
      {"fresh defaults, failure", {}, {}, false, true, 0, {failed}},
      {"haptics off, success", QVariant(false), {}, true, false, 0, {ok}},
      {"haptics off, failure", QVariant(false), {}, false, false, 0, {failed}},
      {"sound off, success", {}, QVariant(false), true, true, 1, {}},
      {"sound off, failure", {}, QVariant(false), false, true, 0, {}},
      {"not a Boolean reads as on", QVariant(QStringLiteral("no")), QVariant(0), true, true, 1, {ok}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    if (c.haptics) rig.preferences.values[HapticEngine::kHapticsKey] = *c.haptics;
    if (c.sound) rig.preferences.values[HapticEngine::kConnectSoundKey] = *c.sound;
    QSignalSpy feedback(&rig.engine, &HapticEngine::successFeedbackGiven);
    rig.engine.startRumble();
    EXPECT_EQ(rig.engine.isRumbling(), c.rumbles);
    rig.clock.advance(200);
    rig.engine.stopRumble(c.success);
    // The sound does not wait for the haptic.
    EXPECT_EQ(rig.sounds.played, c.sounds);
    rig.clock.advance(119);
    EXPECT_EQ(feedback.count(), 0);
    rig.clock.advance(1);
    EXPECT_EQ(feedback.count(), c.successFeedback);
    EXPECT_EQ(rig.clock.pending(), 0u);
  }
}

TEST(HapticEngine, DisabledHapticsLeaveARunningRumbleAndStopWithoutOneIsHarmless) {
  Rig rig;
  rig.engine.stopRumble(false);  // nothing to stop
  EXPECT_EQ(rig.sounds.played.size(), 1u);
  rig.engine.startRumble();
  rig.preferences.setBoolean(HapticEngine::kHapticsKey, false);
  rig.engine.startRumble();  // ignored: the running rumble goes on
  EXPECT_TRUE(rig.engine.isRumbling());
  rig.clock.advance(180);
  EXPECT_NEAR(rig.engine.rumbleIntensity(), 0.32, 1e-9);
}

TEST(HapticEngine, ScheduledWorkOutlivingTheEngineDoesNothing) {
  testing::FakeScheduler clock;
  testing::MemoryPreferences preferences;
  testing::RecordingSounds sounds;
  {
    HapticEngine engine(clock, preferences, sounds);
    engine.startRumble();
    engine.stopRumble(true);  // success haptic pending
  }
  clock.advance(1000);  // must not touch the gone engine
  EXPECT_EQ(sounds.played.size(), 1u);
}

}  // namespace
}  // namespace vindle::app
