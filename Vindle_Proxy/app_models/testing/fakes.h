#pragma once

// Fakes of the application's services for model tests and the gallery.

#include <QMap>
#include <QVariant>

#include <map>
#include <utility>
#include <vector>

#include "app_models/shell/services.h"

namespace vindle::app::testing {

// Virtual time: advance() runs every task that falls due, in deadline order.
class FakeScheduler final : public Scheduler {
 public:
  TimerId after(int milliseconds, std::function<void()> task) override {
    TimerId id = next_++;
    tasks_.emplace(std::make_pair(now_ + milliseconds, id), std::move(task));
    return id;
  }
  void cancel(TimerId id) override {
    for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
      if (it->first.second == id) {
        tasks_.erase(it);
        return;
      }
    }
  }
  void advance(std::int64_t milliseconds) {
    std::int64_t until = now_ + milliseconds;
    while (!tasks_.empty() && tasks_.begin()->first.first <= until) {
      auto node = tasks_.extract(tasks_.begin());
      now_ = node.key().first;
      node.mapped()();
    }
    now_ = until;
  }
  std::size_t pending() const { return tasks_.size(); }

 private:
  std::int64_t now_ = 0;
  TimerId next_ = 1;
  std::map<std::pair<std::int64_t, TimerId>, std::function<void()>> tasks_;
};

// Sounds asked for, in order.
class RecordingSounds final : public Sounds {
 public:
  void play(const QString& eventId) override { played.push_back(eventId); }
  std::vector<QString> played;
};

class MemoryPreferences final : public Preferences {
 public:
  std::optional<QString> string(const QString& key) const override {
    auto v = values.value(key);
    if (!v.isValid() || v.typeId() != QMetaType::QString) return std::nullopt;
    return v.toString();
  }
  std::optional<std::int64_t> integer(const QString& key) const override {
    auto v = values.value(key);
    if (!v.isValid() || v.typeId() != QMetaType::LongLong) return std::nullopt;
    return v.toLongLong();
  }
  std::optional<bool> boolean(const QString& key) const override {
    auto v = values.value(key);
    if (!v.isValid() || v.typeId() != QMetaType::Bool) return std::nullopt;
    return v.toBool();
  }
  void setString(const QString& key, const QString& value) override { values[key] = value; }
  void setInteger(const QString& key, std::int64_t value) override { values[key] = QVariant::fromValue<qlonglong>(value); }
  void setBoolean(const QString& key, bool value) override { values[key] = value; }
  std::optional<double> number(const QString& key) const override {
    auto v = values.value(key);
    if (!v.isValid()) return std::nullopt;
    if (v.typeId() == QMetaType::Double) return v.toDouble();
    if (v.typeId() == QMetaType::LongLong) return static_cast<double>(v.toLongLong());
    return std::nullopt;
  }
  void setNumber(const QString& key, double value) override { values[key] = value; }

  QMap<QString, QVariant> values;
};

class FakeConnection final : public Connection {
 public:
  ConnectionStatus status() const override { return status_; }
  bool isLoading() const override { return loading_; }
  std::optional<QString> connectedServerName() const override { return name_; }
  std::optional<QString> connectedServerHost() const override { return host_; }
  std::optional<QString> lastError() const override { return error; }
  void connect() override { calls.push_back(QStringLiteral("connect")); }
  void disconnect() override { calls.push_back(QStringLiteral("disconnect")); }
  void toggle() override { calls.push_back(QStringLiteral("toggle")); }
  bool pendingExtensionApproval() const override { return pendingApproval; }
  bool showNotificationPriming() const override { return priming; }
  void openExtensionSettings() override { calls.push_back(QStringLiteral("openExtensionSettings")); }
  void acceptNotificationPriming() override {
    calls.push_back(QStringLiteral("acceptPriming"));
    priming = false;
    observers_.notify();
  }
  void declineNotificationPriming() override {
    calls.push_back(QStringLiteral("declinePriming"));
    priming = false;
    observers_.notify();
  }
  void notify() { observers_.notify(); }
  bool pendingApproval = false;
  bool priming = false;
  RoutingMode routingMode() const override { return mode_; }
  void setRoutingMode(RoutingMode mode) override {
    calls.push_back(QStringLiteral("routing:%1").arg(static_cast<int>(mode)));
    mode_ = mode;
    observers_.notify();
  }
  void reloadTunnel() override { calls.push_back(QStringLiteral("reload")); }
  QString statusText() const override {
    switch (status_) {
      case ConnectionStatus::connecting: return QString::fromUtf8("Connecting\u2026");
      case ConnectionStatus::connected: return QStringLiteral("Connected");
      case ConnectionStatus::disconnecting: return QString::fromUtf8("Disconnecting\u2026");
      case ConnectionStatus::reasserting: return QString::fromUtf8("Reconnecting\u2026");
      default: return QStringLiteral("Not Connected");
    }
  }
  double connectedDuration() const override { return duration; }
  std::optional<QString> fallbackMessage() const override { return fallback; }
  bool isVerifying() const override { return verifying; }
  bool verifying = false;
  void clearLastError() override {
    calls.push_back(QStringLiteral("clearLastError"));
    error.reset();
  }
  std::optional<QString> error;  // the controller's last error, if any
  // Replies wait until the test answers them, oldest first.
  void fetchStats(std::function<void(std::optional<QString>)> done) override { statsWaiting.push_back(std::move(done)); }
  void answerStats(std::optional<QString> reply) {
    auto done = std::move(statsWaiting.front());
    statsWaiting.erase(statsWaiting.begin());
    done(std::move(reply));
  }
  double duration = 0;
  std::optional<QString> fallback;
  std::vector<std::function<void(std::optional<QString>)>> statsWaiting;
  void addObserver(QObject* context, std::function<void()> observer) override {
    observers_.add(context, std::move(observer));
  }

  void publish(ConnectionStatus status, bool loading = false, std::optional<QString> name = std::nullopt,
               std::optional<QString> host = std::nullopt) {
    status_ = status;
    loading_ = loading;
    name_ = std::move(name);
    host_ = std::move(host);
    observers_.notify();
  }

  std::vector<QString> calls;

 private:
  ObserverList observers_;
  RoutingMode mode_ = RoutingMode::config;
  ConnectionStatus status_ = ConnectionStatus::disconnected;
  bool loading_ = false;
  std::optional<QString> name_;
  std::optional<QString> host_;
};

class FakeServers final : public ServerDirectory {
 public:
  std::optional<ServerSummary> defaultServer() const override { return server; }
  bool followsActiveProfile() const override { return profileActive; }
  void setObserver(std::function<void()> observer) override { observer_ = std::move(observer); }
  void change(std::optional<ServerSummary> next) {
    server = std::move(next);
    if (observer_) observer_();
  }
  std::optional<ServerSummary> server;
  bool profileActive = false;

 private:
  std::function<void()> observer_;
};

class FakeFlags final : public FlagLookup {
 public:
  std::optional<QString> flagForHost(const QString& host) const override {
    if (host == QLatin1String("203.0.113.7")) return QStringLiteral("\U0001F1E9\U0001F1EA");
    return std::nullopt;
  }
};

class FakeIntents final : public IntentStore {
 public:
  std::optional<PendingIntent> takePendingIntent() override { return std::exchange(intent, std::nullopt); }
  QString storedRoutingMode() const override { return routing; }
  std::optional<PendingIntent> intent;
  QString routing;
};

class FakeConfigSeed final : public ConfigSeedStore {
 public:
  bool isEmpty() const override { return entries == 0; }
  bool addDefaultEntryAndActivate() override {
    if (refuses) return false;
    ++entries;
    return true;
  }
  int entries = 0;
  bool refuses = false;  // a store that cannot be written
};

class RecordingLog final : public AppLog {
 public:
  void write(Level, const char* category, const QString& message) override {
    lines.push_back(QString::fromLatin1(category) + QLatin1Char(' ') + message);
  }
  std::vector<QString> lines;
};

}  // namespace vindle::app::testing

namespace vindle::app::testing {

// Records what the root view asked of the later services.
class RecordingRootServices final : public GroupProbes, public ReviewPrompts, public UrlRouter,
                                    public ProfileRefresher, public ClipboardOffer {
 public:
  void resume() override { calls.push_back(QStringLiteral("probes:resume")); }
  void suspend() override { calls.push_back(QStringLiteral("probes:suspend")); }
  void evaluatePrompt() override { calls.push_back(QStringLiteral("review")); }
  void handle(const QString& url) override { calls.push_back(QStringLiteral("url:") + url); }
  void refreshDueProfiles() override { calls.push_back(QStringLiteral("profiles")); }
  void check() override { calls.push_back(QStringLiteral("clipboard")); }
  std::vector<QString> calls;
};

}  // namespace vindle::app::testing

#include <deque>

#include "app_models/servers/add_server_model.h"
#include "app_models/servers/server_store.h"

namespace vindle::app::testing {

// Servers in memory; the same type, host and port is the same server.
// With a refusal set it keeps nothing, as a store that cannot write.
class FakeServerStore final : public ServerStore {
 public:
  std::vector<ProxyServer> servers() override { return list; }
  std::optional<Uuid> defaultServerId() override { return defaultId; }
  ImportResult importServer(const ProxyServer& server) override {
    if (!refusal.empty()) return {ImportKind::notStored, server.id, refusal};
    for (auto& stored : list) {
      if (stored.type == server.type && stored.host == server.host && stored.port == server.port) {
        ProxyServer same = server;
        same.id = stored.id;
        if (stored == same) return {ImportKind::unchanged, stored.id};
        Uuid id = stored.id;
        stored = server;
        stored.id = id;
        return {ImportKind::updated, id};
      }
    }
    list.push_back(server);
    return {ImportKind::added, server.id};
  }
  bool adoptDefaultServerIfUnset(const Uuid& id) override {
    if (defaultId) return true;
    if (defaultRefused) return false;
    defaultId = id;
    return true;
  }
  bool saveServer(const ProxyServer& server) override {
    if (!refusal.empty()) return false;
    for (auto& stored : list) {
      if (stored.id == server.id) {
        stored = server;
        return true;
      }
    }
    list.push_back(server);
    return true;
  }
  bool deleteServer(const Uuid& id) override {
    if (!refusal.empty()) return false;
    std::erase_if(list, [&](const ProxyServer& s) { return s.id == id; });
    if (defaultId == id) defaultId.reset();
    return true;
  }
  bool setDefaultServerId(std::optional<Uuid> id) override {
    if (!refusal.empty()) return false;
    defaultId = id;
    return true;
  }
  bool updateLatency(const Uuid& id, std::optional<std::int64_t> ms) override {
    for (auto& stored : list) {
      if (stored.id != id) continue;
      if (!refusal.empty()) return false;
      stored.latency = ms;
    }
    return true;
  }
  std::vector<ProxyServer> list;
  std::optional<Uuid> defaultId;
  std::string refusal;  // why nothing can be stored ("" : everything can)
  bool defaultRefused = false;  // the servers are kept, a new default is not
};

// Probes wait until the test answers them, in the order they were asked.
class FakeProber final : public ServerProber {
 public:
  void probe(const ProxyServer& server, int, Done done) override {
    waiting.push_back({server, std::move(done)});
    maxInFlight = std::max(maxInFlight, waiting.size());
  }
  void measure(const ProxyServer& server, Done done) override { probe(server, 0, std::move(done)); }
  // Answers the oldest waiting probe.
  void answer(std::optional<std::int64_t> latency) {
    auto [server, done] = std::move(waiting.front());
    waiting.pop_front();
    done(latency);
  }
  std::deque<std::pair<ProxyServer, std::function<void(std::optional<std::int64_t>)>>> waiting;
  size_t maxInFlight = 0;
};

}  // namespace vindle::app::testing

namespace vindle::app::testing {

// A clipboard that never holds anything and drops what it is given.
class NoClipboard final : public Clipboard {
 public:
  std::optional<QString> text() const override { return std::nullopt; }
  void setText(const std::optional<QString>&) override {}
};

class FakeClipboard final : public Clipboard {
 public:
  std::optional<QString> text() const override { return content; }
  void setText(const std::optional<QString>& text) override { content = text; }
  std::optional<QString> content;
};

class RecordingSubscriptions final : public SubscriptionImporter {
 public:
  void importSubscriptionURL(const QString& url) override { urls.push_back(url); }
  std::vector<QString> urls;
};

}  // namespace vindle::app::testing

namespace vindle::app::testing {

// Answers every fetch at once with the body or error set for its URL.
class FakeFetcher final : public DocumentFetcher {
 public:
  void fetch(const QString& url, Done done) override {
    fetched.push_back(url);
    if (auto it = bodies.find(url); it != bodies.end()) {
      done(it->second, {});
    } else {
      done(std::nullopt, QStringLiteral("Could not connect to the server."));
    }
  }
  std::map<QString, QByteArray> bodies;
  std::vector<QString> fetched;
};

}  // namespace vindle::app::testing

#include "app_models/servers/add_server_model.h"
#include "app_models/shell/connect_screen_model.h"
#include "app_models/settings/onboarding_model.h"
#include "app_models/servers/server_list_model.h"

namespace vindle::app::testing {

// Free servers, ad-block and DNS presets that answer when the test says.
class FakeOnboardingServices final : public FreeNodeImporter, public AdBlockActivator, public DnsPresets {
 public:
  void run(std::function<void(QString)> progress, std::function<void(int, std::optional<QString>)> done) override {
    ++freeRuns;
    freeProgress = std::move(progress);
    freeDone = std::move(done);
  }
  void activate(std::function<void(std::optional<int>, std::optional<QString>)> done) override {
    ++adBlockRuns;
    adBlockDone = std::move(done);
  }
  std::vector<DnsPreset> presets() const override {
    return {{"cloudflare", "Cloudflare", false, "1.1.1.1"}, {"google", "Google", false, "8.8.8.8"},
            {"adguard", "AdGuard", true, "94.140.14.14"}};
  }
  QString selected() const override { return chosen; }
  bool select(const QString& id) override {
    if (dnsRefused) return false;
    chosen = id;
    return true;
  }
  bool dnsRefused = false;  // the settings file refuses the DNS choice

  int freeRuns = 0;
  int adBlockRuns = 0;
  std::function<void(QString)> freeProgress;
  std::function<void(int, std::optional<QString>)> freeDone;
  std::function<void(std::optional<int>, std::optional<QString>)> adBlockDone;
  QString chosen = QStringLiteral("cloudflare");
};

// The road every imported server takes (probe, store, toast) over fakes.
struct ImportRig {
  FakeScheduler clock;
  ToastCenter toasts{clock};
  FakeServerStore store;
  FakeProber prober;
  RecordingLog log;
  ServerImportController imports{store, prober, toasts, log};

  // Dismisses every toast in turn: their titles, oldest first.
  QStringList toastTitles() {
    QStringList titles;
    while (toasts.current()) {
      titles << toasts.current()->title;
      toasts.dismiss();
      clock.advance(1000);
    }
    return titles;
  }
  // The title of the last toast shown ("" for none), the others dismissed.
  QString lastToast() {
    const QStringList titles = toastTitles();
    return titles.isEmpty() ? QString() : titles.back();
  }
};

// The server list and its add sheet over fakes.
struct ServerListRig : ImportRig {
  FakeConnection connection;
  MemoryPreferences preferences;
  FakeFlags flags;
  FakeClipboard clipboard;
  RecordingSubscriptions subscriptions;
  AddServerModel add{imports, subscriptions, clipboard, toasts};
  ServerListModel list{store, prober, connection, toasts, clock, preferences, flags};
};

// The connect screen's model over fakes.
struct ConnectRig {
  FakeServerStore store;
  FakeConnection connection;
  FakeScheduler clock;
  MemoryPreferences preferences;
  FakeFlags flags;
  RecordingSounds sounds;
  ToastCenter toasts{clock};
  ConnectScreenModel model{connection, store, toasts, sounds, preferences, clock, flags};
};

// An onboarding model over fakes of everything it drives.
struct OnboardingRig : ImportRig {
  MemoryPreferences preferences;
  FakeConnection connection;
  FakeOnboardingServices fakes;
  OnboardingModel model{
      OnboardingServices{preferences, store, imports, toasts, connection, clock, fakes, fakes, fakes}};
};

}  // namespace vindle::app::testing
