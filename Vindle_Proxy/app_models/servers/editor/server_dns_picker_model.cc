#include "app_models/servers/editor/server_dns_picker_model.h"

namespace vindle::app {

ServerDnsPickerModel::ServerDnsPickerModel(DnsDirectory& directory, Servers servers, Label label, QObject* parent)
    : QObject(parent), directory_(directory), servers_(std::move(servers)), label_(std::move(label)) {}

ServerDnsPickerModel::Row ServerDnsPickerModel::defaultRow() const {
  Row row;
  row.id = QStringLiteral("default");
  row.title = tr("App Default");
  QString current = directory_.applicationDefault();
  row.subtitle = current.isEmpty() ? tr("No Smart DNS resolver chosen") : current;
  row.symbol = QStringLiteral("app.badge.checkmark");
  row.checked = !servers_.has_value();
  return row;
}

std::vector<ServerDnsPickerModel::Row> ServerDnsPickerModel::presetRows() const {
  std::vector<Row> rows;
  for (const auto& preset : directory_.presets()) {
    Row row;
    row.id = preset.id;
    row.title = preset.name;
    row.subtitle = preset.servers.empty() ? QString() : QString::fromStdString(preset.servers.front());
    if (preset.id == QLatin1String("cloudflare")) {
      row.symbol = QStringLiteral("cloud.fill");
      row.tint = Row::Tint::orange;
    } else if (preset.id == QLatin1String("google")) {
      row.symbol = QStringLiteral("magnifyingglass");
      row.tint = Row::Tint::blue;
    } else if (preset.id == QLatin1String("adguard")) {
      row.symbol = QStringLiteral("shield.lefthalf.filled");
      row.tint = Row::Tint::green;
    } else {
      row.symbol = QStringLiteral("server.rack");
    }
    row.checked = label_ && servers_ && QString::fromStdString(*label_) == preset.name && *servers_ == preset.servers;
    rows.push_back(std::move(row));
  }
  return rows;
}

void ServerDnsPickerModel::chooseDefault() {
  servers_.reset();
  label_.reset();
  emit chosen();
  emit dismissRequested();
}

void ServerDnsPickerModel::choosePreset(const QString& id) {
  for (const auto& preset : directory_.presets()) {
    if (preset.id != id) continue;
    servers_ = preset.servers;
    label_ = preset.name.toStdString();
    emit chosen();
    emit dismissRequested();
    return;
  }
}

bool ServerDnsPickerModel::chooseCatalogue(const CatalogueResolver& resolver) {
  if (resolver.providerUrl.trimmed().isEmpty()) return false;
  auto server = directory_.serverString(resolver.providerUrl);
  if (!server || server->empty()) return false;
  servers_ = std::vector<std::string>{*server};
  label_ = resolver.name.toStdString();
  emit chosen();
  emit dismissRequested();
  return true;
}

QString ServerDnsPickerModel::summary(const Label& label) {
  return label ? QString::fromStdString(*label) : tr("App Default");
}

}  // namespace vindle::app
