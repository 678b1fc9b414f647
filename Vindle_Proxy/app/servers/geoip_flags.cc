#include "app/servers/geoip_flags.h"

#include <thread>
#include <utility>

namespace vindle::app {

GeoIPFlags::GeoIPFlags(Executor& main, geoip::GeoIPPaths paths, geoip::GeoIPManager::FileLog fileLog,
                       std::function<void()> loaded)
    : loaded_(std::move(loaded)) {
  shared_->main = &main;
  std::thread([shared = shared_, paths = std::move(paths), fileLog = std::move(fileLog), this] {
    auto manager = std::make_shared<geoip::GeoIPManager>(std::move(paths), std::move(fileLog));
    std::lock_guard lock(shared->mutex);
    if (!shared->main) return;
    // `this` is used only once `alive` says it still exists, on the
    // interface thread where it is destroyed.
    shared->main->post([shared, manager = std::move(manager), this]() mutable {
      if (!shared->alive) return;
      shared->manager = std::move(manager);
      if (loaded_) loaded_();
    });
  }).detach();
}

GeoIPFlags::~GeoIPFlags() {
  shared_->alive = false;
  std::lock_guard lock(shared_->mutex);
  shared_->main = nullptr;
}

std::optional<QString> GeoIPFlags::flagForHost(const QString& host) const {
  if (!shared_->manager || host.isEmpty()) return std::nullopt;
  auto flag = shared_->manager->flagForHost(host.trimmed().toStdString());
  if (!flag || flag->empty()) return std::nullopt;
  return QString::fromStdString(*flag);
}

}  // namespace vindle::app
