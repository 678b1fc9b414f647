#pragma once

// The narrow services the application's models are given by the composition
// root (app/app_main.cc). Each is an interface so that tests hand in fakes:
// a scheduler that advances virtual time, preferences in memory, a scripted
// connection.

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace vindle::app {

// Runs work later on the main thread. Every delay of the interface (toast
// gaps, splash, prompts) goes through it.
class Scheduler {
 public:
  using TimerId = std::uint64_t;
  virtual ~Scheduler() = default;
  virtual TimerId after(int milliseconds, std::function<void()> task) = 0;
  // Cancelling a timer that already ran, or an unknown id, does nothing.
  virtual void cancel(TimerId id) = 0;
};

// The standard user defaults of the application (typed keys).
class Preferences {
 public:
  virtual ~Preferences() = default;
  virtual std::optional<QString> string(const QString& key) const = 0;
  virtual std::optional<std::int64_t> integer(const QString& key) const = 0;
  virtual std::optional<bool> boolean(const QString& key) const = 0;
  virtual void setString(const QString& key, const QString& value) = 0;
  virtual void setInteger(const QString& key, std::int64_t value) = 0;
  virtual void setBoolean(const QString& key, bool value) = 0;
  // A number with a fraction (an integer reads as one too); stores that keep
  // only integers round it.
  virtual std::optional<double> number(const QString& key) const {
    auto whole = integer(key);
    return whole ? std::optional<double>(static_cast<double>(*whole)) : std::nullopt;
  }
  virtual void setNumber(const QString& key, double value) { setInteger(key, static_cast<std::int64_t>(value)); }
};

// The tunnel's status as the system reports it.
enum class ConnectionStatus { invalid, disconnected, connecting, connected, reasserting, disconnecting };

enum class RoutingMode { config, proxy, direct };

// Observers tied to the lifetime of a context object.
class ObserverList {
 public:
  void add(QObject* context, std::function<void()> observer) {
    entries_.push_back({QPointer<QObject>(context), std::move(observer)});
  }
  void notify() {
    auto entries = entries_;  // an observer may add another
    for (auto& [context, observer] : entries) {
      if (context) observer();
    }
    std::erase_if(entries_, [](const auto& entry) { return entry.first.isNull(); });
  }

 private:
  std::vector<std::pair<QPointer<QObject>, std::function<void()>>> entries_;
};

// What the screens read of the VPN controller and ask of it.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual ConnectionStatus status() const = 0;
  virtual bool isLoading() const = 0;
  virtual std::optional<QString> connectedServerName() const = 0;
  virtual std::optional<QString> connectedServerHost() const = 0;
  virtual std::optional<QString> lastError() const = 0;
  virtual void connect() = 0;
  virtual void disconnect() = 0;
  virtual void toggle() = 0;
  // The helper waits for the user's approval; the notification prompt.
  virtual bool pendingExtensionApproval() const = 0;
  virtual bool showNotificationPriming() const = 0;
  virtual void openExtensionSettings() = 0;
  virtual void acceptNotificationPriming() = 0;
  virtual void declineNotificationPriming() = 0;
  virtual RoutingMode routingMode() const = 0;
  // Stores and applies the mode; nothing when it is the current one.
  virtual void setRoutingMode(RoutingMode mode) = 0;
  // Asks a connected tunnel to take up the stored configuration again;
  // nothing while it is not connected.
  virtual void reloadTunnel() = 0;
  // The status line ("Not Connected", "Connecting…", ...), seconds since the
  // tunnel came up, the warning of a connect whose traffic check failed.
  virtual QString statusText() const = 0;
  virtual double connectedDuration() const = 0;
  virtual std::optional<QString> fallbackMessage() const = 0;
  // The controller checks the server it is about to use (before the start).
  virtual bool isVerifying() const = 0;
  virtual void clearLastError() = 0;
  // The tunnel's statistics reply (one JSON line), or none; on the main
  // thread.
  virtual void fetchStats(std::function<void(std::optional<QString>)> done) = 0;
  // `observer` runs on the main thread after any published value changed,
  // for as long as `context` exists.
  virtual void addObserver(QObject* context, std::function<void()> observer) = 0;
};

// The stored servers as the footer needs them.
struct ServerSummary {
  QString name;
  QString host;
};
class ServerDirectory {
 public:
  virtual ~ServerDirectory() = default;
  // The default server when one is chosen and still stored.
  virtual std::optional<ServerSummary> defaultServer() const = 0;
  // Whether an active profile's groups carry the traffic: the default server
  // is then the profile's pick, and a new pick moves the running tunnel
  // (it reloads) rather than waiting for the next connect.
  virtual bool followsActiveProfile() const { return false; }
  virtual void setObserver(std::function<void()> observer) = 0;
};

// Country flag of a host (an emoji), when the country database knows it.
class FlagLookup {
 public:
  virtual ~FlagLookup() = default;
  virtual std::optional<QString> flagForHost(const QString& host) const = 0;
};

// The shared settings store's pending action, left by the terminal verbs or
// a shortcut; taking it removes it.
struct PendingIntent {
  QString action;
};
class IntentStore {
 public:
  virtual ~IntentStore() = default;
  virtual std::optional<PendingIntent> takePendingIntent() = 0;
  // The routing mode text a "routing" request stored beside it.
  virtual QString storedRoutingMode() const = 0;
};

// The configuration repository as the first-launch seed needs it.
class ConfigSeedStore {
 public:
  virtual ~ConfigSeedStore() = default;
  virtual bool isEmpty() const = 0;
  // Adds the "Default" entry and makes it the active one; false when it
  // could not be stored (then nothing changed).
  virtual bool addDefaultEntryAndActivate() = 0;
};

// The application log ("Lifecycle", "UI", ... categories).
class AppLog {
 public:
  enum class Level { debug, info, error };
  virtual ~AppLog() = default;
  virtual void write(Level level, const char* category, const QString& message) = 0;
};

// Automatic policy groups probe their members while the tunnel is up.
class GroupProbes {
 public:
  virtual ~GroupProbes() = default;
  virtual void resume() = 0;
  virtual void suspend() = 0;
};

// Decides whether the enjoyment prompt is due, after a connection settled.
class ReviewPrompts {
 public:
  virtual ~ReviewPrompts() = default;
  virtual void evaluatePrompt() = 0;
};

// Routes a URL handed to the application (commands, subscriptions, share
// links, profiles, files).
class UrlRouter {
 public:
  virtual ~UrlRouter() = default;
  virtual void handle(const QString& url) = 0;
};

// Updates every profile whose automatic update interval has elapsed.
class ProfileRefresher {
 public:
  virtual ~ProfileRefresher() = default;
  virtual void refreshDueProfiles() = 0;
};

// Looks at the clipboard for a server link to offer for import.
class ClipboardOffer {
 public:
  virtual ~ClipboardOffer() = default;
  virtual void check() = 0;
};

// Event sounds; a no-op where the desktop has none.
class Sounds {
 public:
  virtual ~Sounds() = default;
  virtual void play(const QString& eventId) = 0;
};

}  // namespace vindle::app

namespace vindle::app {

// The desktop's clipboard (plain text).
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual std::optional<QString> text() const = 0;
  // Clears the clipboard, then writes `text` when given.
  virtual void setText(const std::optional<QString>& text) = 0;
  bool hasText() const {
    auto current = text();
    return current && !current->isEmpty();
  }
};

// Haptic feedback: the desktop has none, so every request is dropped.
class Haptics {
 public:
  enum class Impact { light, medium, heavy, soft, rigid };
  enum class Notice { success, warning, error };
  void impact(Impact) {}
  void notify(Notice) {}
  void selectionChanged() {}
};

}  // namespace vindle::app
