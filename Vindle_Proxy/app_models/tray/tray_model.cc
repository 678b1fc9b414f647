#include "app_models/tray/tray_model.h"

namespace vindle::app {

TrayModel::TrayModel(Connection& connection, ServerStore& servers, Scheduler& scheduler, QObject* parent)
    : QObject(parent), connection_(connection), servers_(servers), scheduler_(scheduler) {
  connection_.addObserver(this, [this] { emit changed(); });
}

TrayModel::~TrayModel() {
  for (auto id : timers_) scheduler_.cancel(id);
}

void TrayModel::showScriptNotification(const QString& title, const QString& subtitle, const QString& body) {
  if (title.isEmpty() && subtitle.isEmpty() && body.isEmpty()) return;
  QString message = subtitle.isEmpty() ? body : body.isEmpty() ? subtitle : subtitle + QLatin1Char('\n') + body;
  emit messageRequested(title, message);
}

QString TrayModel::toolTip() const {
  return connected() ? QStringLiteral("Vindle Proxy \u2014 Connected") : QStringLiteral("Vindle Proxy \u2014 Disconnected");
}

std::vector<TrayEntry> TrayModel::menu() const {
  using K = TrayEntry::Kind;
  std::vector<TrayEntry> entries;
  entries.push_back({K::label, tr("Vindle Proxy")});
  entries.push_back({K::label, connected() ? tr("\u25CF Connected") : tr("\u25CB Disconnected")});
  if (connected()) entries.push_back({K::label, QStringLiteral("\u2191 %1   \u2193 %2").arg(tx_, rx_)});
  entries.push_back({K::separator, {}});
  entries.push_back({K::toggle, connected() ? tr("Disconnect") : tr("Connect"), true});
  if (!servers_.servers().empty()) entries.push_back({K::servers, tr("Servers"), true});
  entries.push_back({K::separator, {}});
  entries.push_back({K::show, tr("Open Vindle Proxy"), true});
  entries.push_back({K::quit, tr("Quit Vindle Proxy"), true});
  return entries;
}

std::vector<TrayEntry> TrayModel::serversMenu() const {
  std::vector<TrayEntry> entries;
  auto list = servers_.servers();
  auto defaultId = servers_.defaultServerId();
  std::optional<std::string> activeName;
  for (const auto& server : list) {
    if (defaultId && server.id == *defaultId) {
      activeName = server.name;
      break;
    }
  }
  for (size_t i = 0; i < list.size(); ++i) {
    QString name = list[i].name.empty() ? tr("Server") : QString::fromStdString(list[i].name);
    // Equal names all carry the mark, as the names are all the menu knows.
    entries.push_back({TrayEntry::Kind::server, name, true, activeName == list[i].name, static_cast<int>(i)});
  }
  return entries;
}

void TrayModel::selectServer(int index) {
  auto list = servers_.servers();
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return;
  // A choice the store did not take changes nothing: the menu keeps its mark.
  if (!servers_.setDefaultServerId(list[static_cast<size_t>(index)].id)) return;
  emit changed();
  if (!connected()) return;
  connection_.disconnect();
  timers_.push_back(scheduler_.after(kReconnectPauseMs, [this] { connection_.connect(); }));
}

void TrayModel::setSpeeds(const QString& tx, const QString& rx) {
  tx_ = tx;
  rx_ = rx;
}

}  // namespace vindle::app
