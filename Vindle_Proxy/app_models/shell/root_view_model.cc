#include "app_models/shell/root_view_model.h"

#include "app_models/shell/assign_changed.h"

#include "app_models/inspection/log_categories.h"
#include "links/url_redaction.h"

namespace vindle::app {

RootViewModel::RootViewModel(RootViewServices services, bool hasCompletedOnboarding, QObject* parent)
    : QObject(parent),
      services_(services),
      hasCompletedOnboarding_(hasCompletedOnboarding),
      lastStatus_(services.connection.status()) {
  services_.connection.addObserver(this, [this] { onConnectionChanged(); });
  // The probes follow the status from the first value on.
  if (lastStatus_ == ConnectionStatus::connected) {
    probing_ = true;
    services_.groupProbes.resume();
  }
}

RootViewModel::~RootViewModel() {
  for (auto id : reviewTimers_) services_.scheduler.cancel(id);
}

void RootViewModel::onboardingFinished() {
  if (hasCompletedOnboarding_) return;
  hasCompletedOnboarding_ = true;
  emit changed();
}

void RootViewModel::whatsNewClosed() {
  if (!showWhatsNew_) return;
  showWhatsNew_ = false;
  emit changed();
}

void RootViewModel::rootDidAppear() {
  if (!hasCompletedOnboarding_) return;
  const QString key = QString::fromLatin1(kWhatsNewKey);
  const QString tag = QString::fromLatin1(kWhatsNewTag);
  if (services_.preferences.string(key) == tag) return;
  services_.preferences.setString(key, tag);
  showWhatsNew_ = true;
  emit changed();
}

void RootViewModel::runLaunchTask() {
  services_.launch.handlePendingIntent();
  services_.profiles.refreshDueProfiles();
}

void RootViewModel::becameActive() {
  services_.launch.handlePendingIntent();
  services_.profiles.refreshDueProfiles();
  if (hasCompletedOnboarding_ && !showWhatsNew_) services_.clipboard.check();
}

void RootViewModel::follow(AppNotifications& notifications) {
  connect(&notifications, &AppNotifications::openTabRequested, this, &RootViewModel::openTabRequested);
  connect(&notifications, &AppNotifications::groupSelectionChanged, this, [this] { groupSelectionChanged(); });
  connect(&notifications, &AppNotifications::activeProfileChanged, this, &RootViewModel::activeProfileChanged);
}

void RootViewModel::openTabRequested(const QVariant& object) {
  // Only a whole number names a tab; anything else is ignored.
  if (object.typeId() != QMetaType::Int && object.typeId() != QMetaType::LongLong) return;
  services_.mainInterface.openTab(object.toInt());
}

void RootViewModel::groupSelectionChanged() { services_.connection.reloadTunnel(); }

void RootViewModel::activeProfileChanged() {
  const QString stored = services_.intents.storedRoutingMode();
  std::optional<RoutingMode> mode;
  if (stored == QLatin1String("Config")) mode = RoutingMode::config;
  else if (stored == QLatin1String("Proxy")) mode = RoutingMode::proxy;
  else if (stored == QLatin1String("Direct")) mode = RoutingMode::direct;
  if (mode && *mode != services_.connection.routingMode()) services_.connection.setRoutingMode(*mode);
  services_.connection.reloadTunnel();
}

void RootViewModel::routeUrl(const char* prefix, const QString& url) {
  services_.log.write(AppLog::Level::info, log::kLifecycle,
                      QString::fromLatin1(prefix) + QString::fromStdString(redactedForLog(url.toStdString())));
  services_.urls.handle(url);
}

void RootViewModel::urlOpened(const QString& url) { routeUrl("onOpenURL: ", url); }

void RootViewModel::pendingUrl(const QString& url) {
  if (url.isEmpty()) return;
  routeUrl("pendingURL: ", url);
}

void RootViewModel::onConnectionChanged() {
  const ConnectionStatus status = services_.connection.status();
  const bool connected = status == ConnectionStatus::connected;
  if (connected && !probing_) {
    probing_ = true;
    services_.groupProbes.resume();
  } else if (!connected && probing_) {
    probing_ = false;
    services_.groupProbes.suspend();
  }
  const ConnectionStatus before = lastStatus_;
  if (!assignChanged(lastStatus_, status)) return;  // another published value changed
  // A tunnel back from reasserting is the connection already made, not a
  // new one: only a connection that came up from down is worth asking about.
  if (!connected || before == ConnectionStatus::reasserting) return;
  // Asked only if the connection is still up when the delay ends.
  // (One timer per connection; those that ran are cancelled harmlessly with
  // the rest when the window goes.)
  reviewTimers_.push_back(services_.scheduler.after(kReviewDelayMs, [this] {
    if (services_.connection.status() == ConnectionStatus::connected) services_.reviews.evaluatePrompt();
  }));
}

}  // namespace vindle::app
