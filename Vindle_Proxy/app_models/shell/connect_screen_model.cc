#include "app_models/shell/connect_screen_model.h"

#include "app_models/shell/assign_changed.h"
#include "app_models/servers/server_labels.h"
#include "app_models/servers/server_list_model.h"

#include <QJsonDocument>
#include <QJsonValue>

#include <cmath>

#include "model/server_name_flag.h"
#include "model/text.h"

namespace vindle::app {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// A usable rate: finite and not negative; anything else counts as 0.
double rate(const QJsonValue& value) {
  double x = value.toDouble();
  return std::isfinite(x) && x > 0 ? x : 0.0;
}

}  // namespace

ConnectScreenModel::ConnectScreenModel(Connection& connection, ServerStore& servers, ToastCenter& toasts,
                                       Sounds& sounds, Preferences& preferences, Scheduler& scheduler,
                                       FlagLookup& flags, QObject* parent)
    : QObject(parent),
      connection_(connection),
      servers_(servers),
      toasts_(toasts),
      sounds_(sounds),
      preferences_(preferences),
      scheduler_(scheduler),
      flags_(flags) {
  seenStatus_ = connection_.status();
  wasConnected_ = seenStatus_ == ConnectionStatus::connected;
  connection_.addObserver(this, [this] { onConnectionChanged(); });
}

ConnectScreenModel::~ConnectScreenModel() {
  *alive_ = false;
  if (tickTimer_) scheduler_.cancel(tickTimer_);
}

void ConnectScreenModel::setAlertsHeld(bool held) {
  if (assignChanged(alertsHeld_, held)) emit changed();
}

void ConnectScreenModel::shown() {
  reloadServers();
  if (!ticking_) {
    ticking_ = true;
    scheduleTick();
  }
}

void ConnectScreenModel::hidden() {
  ticking_ = false;
  if (tickTimer_) scheduler_.cancel(tickTimer_);
  tickTimer_ = 0;
}

void ConnectScreenModel::scheduleTick() {
  tickTimer_ = scheduler_.after(kTickMs, [this] {
    tickTimer_ = 0;
    if (!ticking_) return;
    tick();
    scheduleTick();
  });
}

void ConnectScreenModel::reloadServers() {
  serverList_ = servers_.servers();
  defaultId_ = servers_.defaultServerId();
  emit changed();
}

std::optional<ProxyServer> ConnectScreenModel::currentServer() const {
  if (!defaultId_) return std::nullopt;
  for (const auto& server : serverList_) {
    if (server.id == *defaultId_) return server;
  }
  return std::nullopt;
}

ConnectPhase ConnectScreenModel::phase() const {
  if (optimisticBusy_) return ConnectPhase::connecting;
  switch (connection_.status()) {
    case ConnectionStatus::connecting:
    case ConnectionStatus::reasserting:
    case ConnectionStatus::disconnecting: return ConnectPhase::connecting;
    case ConnectionStatus::connected: return ConnectPhase::connected;
    case ConnectionStatus::invalid:
    case ConnectionStatus::disconnected: break;
  }
  return connection_.isLoading() ? ConnectPhase::connecting : ConnectPhase::disconnected;
}

std::optional<QString> ConnectScreenModel::smartRouteNote() const {
  switch (connection_.status()) {
    case ConnectionStatus::connected:
    case ConnectionStatus::reasserting: return connection_.fallbackMessage();
    case ConnectionStatus::invalid:
    case ConnectionStatus::connecting:
    case ConnectionStatus::disconnecting:
    case ConnectionStatus::disconnected: break;
  }
  return std::nullopt;
}

void ConnectScreenModel::connectTapped() {
  optimisticBusy_ = true;  // the button shows connecting at once
  emit changed();
  connection_.toggle();
}

void ConnectScreenModel::onConnectionChanged() {
  // Only changes of the status after the screen was made count.
  ConnectionStatus status = connection_.status();
  if (status != seenStatus_) {
    seenStatus_ = status;
    onStatus(status);
  }
  bool connected = status == ConnectionStatus::connected;
  if (connected != wasConnected_) {
    wasConnected_ = connected;
    if (!connected) {
      ++generation_;  // replies still in flight belong to the old connection
      txSpeed_ = rxSpeed_ = QStringLiteral("0 B/s");
    }
  }
  emit changed();
}

void ConnectScreenModel::onStatus(ConnectionStatus status) {
  const ConnectionStatus before = prevStatus_;
  switch (status) {
    case ConnectionStatus::disconnected:
      if (before == ConnectionStatus::connecting || before == ConnectionStatus::reasserting) {
        // An attempt that failed.
        if (preferences_.boolean(QStringLiteral("feedback.connectSoundEnabled")).value_or(true)) {
          sounds_.play(QStringLiteral("dialog-error"));
        }
      } else if (before == ConnectionStatus::connected || before == ConnectionStatus::disconnecting) {
        Toast toast(Toast::Style::info, tr("Disconnected"));
        toast.icon = QStringLiteral("shield.slash.fill");
        toasts_.show(toast);
      }
      break;
    case ConnectionStatus::connected: {
      std::optional<QString> message;
      if (auto server = currentServer()) message = shownServerName(*server);
      Toast toast(Toast::Style::success, tr("Connected"), message);
      toast.icon = QStringLiteral("bolt.shield.fill");
      toasts_.show(toast);
      break;
    }
    default: break;
  }
  prevStatus_ = status;
  if (status == ConnectionStatus::disconnected || status == ConnectionStatus::connected) {
    optimisticBusy_ = false;
    reloadServers();
  }
}

void ConnectScreenModel::resetStatistics() {
  txSpeed_ = rxSpeed_ = QStringLiteral("0 B/s");
  uptime_ = QStringLiteral("00:00");
  activeConns_ = 0;
  totalData_ = QStringLiteral("0 B");
  txHistory_.assign(kHistory, 0.0);
  rxHistory_.assign(kHistory, 0.0);
}

void ConnectScreenModel::tick() {
  if (connection_.status() != ConnectionStatus::connected) {
    resetStatistics();
    emit changed();
    return;
  }
  uptime_ = durationText(connection_.connectedDuration());
  emit changed();
  connection_.fetchStats([this, alive = alive_, generation = generation_](std::optional<QString> reply) {
    if (!*alive || !reply || generation != generation_) return;
    if (connection_.status() != ConnectionStatus::connected) return;
    applySample(*reply);
  });
}

void ConnectScreenModel::applySample(const QString& reply) {
  QJsonParseError error{};
  QJsonDocument document = QJsonDocument::fromJson(reply.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return;
  const QJsonObject o = document.object();
  auto speed = [&](const char* key, QString& text, std::deque<double>& history) {
    if (!o.contains(QLatin1String(key)) || !o.value(QLatin1String(key)).isDouble()) return;
    double value = rate(o.value(QLatin1String(key)));
    text = byteText(value) + QStringLiteral("/s");
    history.push_back(value);
    while (history.size() > kHistory) history.pop_front();
  };
  speed("txSpeed", txSpeed_, txHistory_);
  speed("rxSpeed", rxSpeed_, rxHistory_);
  if (QJsonValue count = o.value(QStringLiteral("activeConnections")); count.isDouble()) {
    double n = count.toDouble();
    if (std::isfinite(n) && n == std::floor(n) && n >= 0 && n <= 1e9) activeConns_ = static_cast<int>(n);
  }
  totalData_ = byteText(rate(o.value(QStringLiteral("txBytes"))) + rate(o.value(QStringLiteral("rxBytes"))));
  emit changed();
}

QString ConnectScreenModel::byteText(double x) {
  if (!std::isfinite(x) || x < 0) x = 0;
  if (x < 1024) return QString::asprintf("%.0f B", x);
  double k = x / 1024;
  if (k < 1024) return QString::asprintf("%.1f KB", k);
  return QString::asprintf("%.1f MB", k / 1024);
}

QString ConnectScreenModel::durationText(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  auto n = static_cast<long long>(seconds);
  return QString::asprintf("%02lld:%02lld", n / 60, n % 60);
}

bool ConnectScreenModel::pillConnected() const { return connection_.status() == ConnectionStatus::connected; }

ColourToken ConnectScreenModel::statusDotColour() const {
  if (connection_.isLoading()) return ColourToken::warning;
  if (pillConnected()) return ColourToken::success;
  return ColourToken::textSecondary;
}

QString ConnectScreenModel::protocolAccent(const QString& protocolName) {
  const QString name = protocolName.toLower();
  struct Match {
    const char* part;
    const char* colour;
  } table[] = {{"vmess", "azure"},      {"vless", "indigo"}, {"trojan", "violet"}, {"hysteria", "orange"},
               {"tuic", "pink"},        {"wireguard", "teal"}, {"snell", "mint"}, {"shadowsocks", "cyan"},
               {"ss", "cyan"}};
  for (const auto& m : table) {
    if (name.contains(QLatin1String(m.part))) return QString::fromLatin1(m.colour);
  }
  return QStringLiteral("brand");
}

QString ConnectScreenModel::destinationFlag() const {
  auto server = currentServer();
  if (!server) return {};
  if (auto flag = ServerNameFlag::split(server->name).flag) return q(*flag);
  return flags_.flagForHost(q(server->host)).value_or(QString());
}

ServerCardState ConnectScreenModel::serverCard() const {
  ServerCardState card;
  auto server = currentServer();
  if (!server) return card;
  card.localMode = false;
  card.flag = flags_.flagForHost(q(server->host)).value_or(QStringLiteral("\U0001F310"));
  card.name = shownServerName(*server);
  card.protocol = protocolName(server->type);
  card.address = QStringLiteral("%1:%2").arg(q(server->host)).arg(server->port);
  if (phase() == ConnectPhase::connecting) card.chip = ServerCardState::Chip::connecting;
  else if (pillConnected()) card.chip = ServerCardState::Chip::active;
  auto latency = server->latency;
  card.latencyBand = ServerListModel::latencyBand(latency);
  switch (card.latencyBand) {
    case LatencyBand::none: card.latencyText = tr("Click to test"); break;
    case LatencyBand::offline: card.latencyText = tr("Offline"); break;
    case LatencyBand::good:
    case LatencyBand::fair:
    case LatencyBand::poor: card.latencyText = tr("%1 ms").arg(*latency); break;
  }
  return card;
}

QString ConnectScreenModel::statusLine() const {
  // The controller's own words for its states, through the string tables.
  static constexpr const char* kStatusTexts[] = {QT_TR_NOOP("Click to Allow VPN"), QT_TR_NOOP("Not Connected"),
                                                 QT_TR_NOOP("Connecting\u2026"),    QT_TR_NOOP("Connected"),
                                                 QT_TR_NOOP("Reasserting\u2026"),   QT_TR_NOOP("Reconnecting\u2026"),
                                                 QT_TR_NOOP("Disconnecting\u2026")};
  const QString text = connection_.statusText();
  for (const char* known : kStatusTexts) {
    if (text == QString::fromUtf8(known)) return tr(known);
  }
  return text;
}

QString ConnectScreenModel::routingChipText() const {
  switch (connection_.routingMode()) {
    case RoutingMode::proxy: return tr("Proxy");
    case RoutingMode::direct: return tr("Direct");
    case RoutingMode::config: break;
  }
  return tr("Config");
}

void ConnectScreenModel::chooseRoutingMode(RoutingMode mode) {
  // The same mode writes nothing and reloads nothing.
  if (mode != connection_.routingMode()) connection_.setRoutingMode(mode);
}

}  // namespace vindle::app
