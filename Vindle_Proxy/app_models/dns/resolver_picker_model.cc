#include "app_models/dns/resolver_picker_model.h"

#include "app_models/shell/assign_changed.h"

#include <QPointer>

#include <algorithm>

namespace vindle::app {

ResolverPickerModel::ResolverPickerModel(SmartDnsServices& services, QObject* parent)
    : QObject(parent),
      services_(services),
      customResolvers_(services.customResolvers()),
      selectedId_(services.selectedResolverId()) {}

ResolverPickerModel::ResolverPickerModel(SmartDnsServices& services, OnSelect onSelect,
                                         std::optional<QString> externalSelectedId, QObject* parent)
    : ResolverPickerModel(services, parent) {
  onSelect_ = std::move(onSelect);
  externalSelectedId_ = std::move(externalSelectedId);
}

void ResolverPickerModel::shown() {
  if (externalSelectedId_) selectedId_ = *externalSelectedId_;
  refreshHint();
  emit changed();
  QPointer<ResolverPickerModel> self(this);
  services_.loadCatalogue([self](std::vector<ResolverEntry> list) {
    if (!self) return;
    self->catalogue_ = std::move(list);
    self->mergeTransports(self->catalogue_);
    self->mergeTransports(self->customResolvers_);
    self->catalogueLoaded_ = true;
    emit self->changed();
  });
}

void ResolverPickerModel::mergeTransports(const std::vector<ResolverEntry>& resolvers) {
  for (const auto& resolver : resolvers) {
    if (auto transport = services_.stampTransport(resolver.url)) transports_[resolver.name] = transport->toUpper();
  }
}

std::vector<ResolverEntry> ResolverPickerModel::filteredCatalogue() const {
  if (searchText_.isEmpty()) return catalogue_;
  // Not trimmed: a query of spaces is matched as typed.
  const QString query = searchText_.toLower();
  std::vector<ResolverEntry> out;
  for (const auto& resolver : catalogue_) {
    if (services_.displayName(resolver.name).toLower().contains(query) ||
        resolver.description.toLower().contains(query)) {
      out.push_back(resolver);
    }
  }
  return out;
}

std::optional<QString> ResolverPickerModel::transport(const QString& id) const {
  auto it = transports_.find(id);
  if (it == transports_.end()) return std::nullopt;
  return it->second;
}

void ResolverPickerModel::setSearchText(const QString& text) {
  if (assignChanged(searchText_, text)) emit changed();
}

void ResolverPickerModel::refreshCatalogue() {
  if (refreshing_) return;
  refreshing_ = true;
  refreshMessage_.reset();
  emit changed();
  QPointer<ResolverPickerModel> self(this);
  services_.refreshCatalogue([self](std::optional<std::vector<ResolverEntry>> list, QString error) {
    if (!self) return;
    self->refreshing_ = false;
    if (!list) {
      self->refreshMessage_ = error;
    } else {
      self->catalogue_ = std::move(*list);
      self->mergeTransports(self->catalogue_);
      self->mergeTransports(self->customResolvers_);
      self->refreshMessage_ = tr("Resolver list updated: %1 resolvers.").arg(self->catalogue_.size());
    }
    emit self->changed();
  });
}

std::optional<DnsTestResult> ResolverPickerModel::testResult(const QString& id) const {
  auto it = testResults_.find(id);
  if (it == testResults_.end()) return std::nullopt;
  return it->second;
}

void ResolverPickerModel::testResolver(const ResolverEntry& resolver) {
  testingId_ = resolver.name;
  emit changed();
  QPointer<ResolverPickerModel> self(this);
  services_.testResolver(resolver.url, [self, id = resolver.name](DnsTestResult result) {
    if (!self) return;
    // The first answer clears the spinner, whichever row it moved to.
    self->testingId_.reset();
    self->testResults_[id] = std::move(result);
    emit self->changed();
  });
}

void ResolverPickerModel::setSelectedId(const QString& id) {
  if (!assignChanged(selectedId_, id)) return;
  refreshHint();
}

bool ResolverPickerModel::select(const ResolverEntry& resolver) {
  std::optional<QString> server = services_.serverString(resolver.url);
  if (!server) return false;
  if (onSelect_) {
    selectedId_ = resolver.name;
    emit changed();
    onSelect_(resolver);
    return true;
  }
  if (!saved(services_.setCustomServers({*server}) && services_.setSelectedResolverId(resolver.name) &&
             services_.setEnabled(true))) {
    selectedId_ = services_.selectedResolverId();
    refreshHint();
    emit changed();
    return false;
  }
  setSelectedId(resolver.name);
  emit changed();
  services_.applyLive([](bool) {});
  return true;
}

void ResolverPickerModel::openAdd() {
  addOpen_ = true;
  emit changed();
}

void ResolverPickerModel::cancelAdd() {
  addOpen_ = false;
  emit changed();
}

void ResolverPickerModel::setNewCustomInput(const QString& text) { newCustomInput_ = text; }

bool ResolverPickerModel::saveCustomResolver() {
  const QString text = newCustomInput_.trimmed();
  if (!services_.serverString(text)) {
    newCustomError_ = tr("This is not a resolver address. Enter an sdns:// stamp, or a DoH, DoT or DoQ address.");
    emit changed();
    return false;
  }
  ResolverEntry entry{text, QString(), text};
  std::vector<ResolverEntry> stored = services_.customResolvers();
  std::erase_if(stored, [&](const ResolverEntry& e) { return e.name == text; });
  stored.push_back(entry);
  if (!saved(services_.setCustomResolvers(stored))) {
    // The add form says it too (a server's own picker shows no alert).
    newCustomError_ = tr("The resolver could not be saved: the settings file could not be written.");
    emit changed();
    return false;
  }
  customResolvers_ = std::move(stored);
  mergeTransports({entry});
  newCustomInput_.clear();
  newCustomError_.reset();
  addOpen_ = false;
  emit changed();
  select(entry);
  return true;
}

void ResolverPickerModel::deleteCustomResolvers(const std::set<int>& positions) {
  std::vector<ResolverEntry> stored = services_.customResolvers();
  for (int position : positions) {
    if (position < 0 || position >= int(customResolvers_.size())) continue;
    const QString name = customResolvers_[std::size_t(position)].name;
    std::erase_if(stored, [&](const ResolverEntry& e) { return e.name == name; });
  }
  if (!saved(services_.setCustomResolvers(stored))) return;
  customResolvers_ = std::move(stored);
  emit changed();
}

bool ResolverPickerModel::saved(bool written) {
  if (written) return true;
  emit notSaved(tr("The resolver choice could not be saved: the settings file could not be written. "
                   "Smart DNS is as it was."));
  return false;
}

void ResolverPickerModel::refreshHint() {
  if (onSelect_) return;
  hintResolver_ = activeSmartDNSLabel(services_).value_or(tr("Off"));
}

std::optional<QString> ResolverPickerModel::activeSmartDNSLabel(const SmartDnsServices& services) {
  if (!services.enabled()) return std::nullopt;
  if (auto preset = services.selectedPresetName()) return preset;
  const QString id = services.selectedResolverId();
  if (!id.isEmpty()) {
    for (const auto& resolver : services.customResolvers()) {
      if (resolver.name == id) return services.displayName(resolver.name);
    }
    for (const auto& resolver : services.catalogue()) {
      if (resolver.name == id) return services.displayName(resolver.name);
    }
  }
  return tr("Custom");
}

}  // namespace vindle::app
