#include "app/routing/on_demand_store.h"

#include "storage/config_repository.h"
#include "vpn/controller/vpn_controller.h"
#include "vpn/controller/vpn_types.h"

namespace vindle::app {

OnDemandStore::Loaded ConfigOnDemandStore::load() {
  auto active = configs_.activeConfigID();
  if (!active) return {Found::noActiveID, {}};
  for (const auto& entry : configs_.entries()) {
    if (entry.id != *active) continue;
    entryID_ = entry.id.string();
    return {Found::entry, entry.configuration.general.onDemand};
  }
  entryID_.reset();
  return {Found::noEntry, {}};
}

bool ConfigOnDemandStore::save(const OnDemandSettings& settings) {
  if (!entryID_) return false;
  for (auto entry : configs_.entries()) {
    if (entry.id.string() != *entryID_) continue;
    entry.configuration.general.onDemand = settings;
    return configs_.saveEntry(entry);  // the entry's time stamp stays
  }
  return false;
}

void ConfigOnDemandStore::apply(bool enabled, const QString& interface,
                                std::function<void(std::optional<QString>)> done) {
  controller_.applyOnDemand(enabled, vpn::onDemandOptionsFromInterface(interface.toStdString()),
                            [this, done = std::move(done)](std::optional<std::string> error) {
                              if (error) {
                                done(QString::fromStdString(*error));
                                return;
                              }
                              done(std::nullopt);
                              if (applied_) applied_();
                            });
}

}  // namespace vindle::app
