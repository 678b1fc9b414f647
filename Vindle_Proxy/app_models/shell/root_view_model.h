#pragma once

// What the root view of every main window does besides drawing: the work
// when it comes into view and when the program becomes active again, the
// in-process notifications it follows (open a tab, a group member chosen,
// the active profile changed), URLs handed to the program, and the two
// reactions to the connection status (group probes run only while
// connected; the enjoyment prompt is considered 4 s after a connection
// settles).

#include <QObject>
#include <QString>
#include <QVariant>

#include "app_models/shell/app_launch.h"
#include "app_models/shell/app_notifications.h"
#include "app_models/shell/main_interface_model.h"
#include "app_models/shell/services.h"

namespace vindle::app {

struct RootViewServices {
  Connection& connection;
  AppLaunch& launch;
  MainInterfaceModel& mainInterface;
  IntentStore& intents;
  Preferences& preferences;
  Scheduler& scheduler;
  AppLog& log;
  GroupProbes& groupProbes;
  ReviewPrompts& reviews;
  UrlRouter& urls;
  ProfileRefresher& profiles;
  ClipboardOffer& clipboard;
};

class RootViewModel final : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kWhatsNewKey = "whatsnew.lastSeenFeature";
  // The feature tag of this release's sheet of new features.
  static constexpr const char* kWhatsNewTag = "clash-yaml";
  static constexpr int kReviewDelayMs = 4000;

  RootViewModel(RootViewServices services, bool hasCompletedOnboarding, QObject* parent = nullptr);
  ~RootViewModel() override;

  bool hasCompletedOnboarding() const { return hasCompletedOnboarding_; }
  // The onboarding stores its key itself; the main interface replaces it.
  void onboardingFinished();
  bool showWhatsNew() const { return showWhatsNew_; }
  void whatsNewClosed();

  // The root view came into view: the sheet of new features is offered once
  // per release (the tag is stored before it is shown).
  void rootDidAppear();
  // The launch task: the action a verb left behind, then due profiles.
  void runLaunchTask();
  // The program became active (also when its window first takes the
  // focus): the clipboard is looked at for a server link to offer, except
  // while the onboarding or the sheet of new features is in front.
  void becameActive();

  // In-process notifications; follow() has them arrive here for as long as
  // this root view lives.
  void follow(AppNotifications& notifications);
  void openTabRequested(const QVariant& object);
  void groupSelectionChanged();
  void activeProfileChanged();
  // A URL the desktop opened in this window, or one that waited for a window.
  void urlOpened(const QString& url);
  void pendingUrl(const QString& url);

 signals:
  void changed();

 private:
  void onConnectionChanged();
  void routeUrl(const char* prefix, const QString& url);

  RootViewServices services_;
  bool hasCompletedOnboarding_;
  bool showWhatsNew_ = false;
  bool probing_ = false;
  ConnectionStatus lastStatus_;
  std::vector<Scheduler::TimerId> reviewTimers_;
};

}  // namespace vindle::app
