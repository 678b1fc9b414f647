#include "vpn/helper/tunnel_manager.h"

#include "storage/settings_store.h"

namespace vindle::vpn {

bool isBlockedError(const TunnelError& error) {
  return error.code == TunnelErrorCode::permissionDenied || error.code == TunnelErrorCode::configurationReadWrite;
}

namespace {

std::string_view actionName(OnDemandRule::Action action) {
  return action == OnDemandRule::Action::connect ? "connect" : "disconnect";
}
std::string_view interfaceName(OnDemandRule::Interface interface) {
  switch (interface) {
    case OnDemandRule::Interface::wifi: return "wifi";
    case OnDemandRule::Interface::cellular: return "cellular";
    default: return "any";
  }
}

}  // namespace

Json TunnelPreferences::toJSON() const {
  Json rules = Json::array();
  for (const auto& rule : onDemandRules) {
    Json item = {{"action", actionName(rule.action)}, {"interface", interfaceName(rule.interface)}};
    if (!rule.dnsSearchDomains.empty()) item["dnsSearchDomains"] = rule.dnsSearchDomains;
    rules.push_back(std::move(item));
  }
  return Json{{"localizedDescription", localizedDescription},
              {"isEnabled", isEnabled},
              {"providerBundleIdentifier", providerBundleIdentifier},
              {"serverAddress", serverAddress},
              {"providerConfiguration", providerConfiguration},
              {"includeAllNetworks", includeAllNetworks},
              {"excludeLocalNetworks", excludeLocalNetworks},
              {"enforceRoutes", enforceRoutes},
              {"excludeAPNs", excludeAPNs},
              {"excludeCellularServices", excludeCellularServices},
              {"onDemandEnabled", onDemandEnabled},
              {"onDemandRules", std::move(rules)}};
}

std::optional<TunnelPreferences> TunnelPreferences::fromJSON(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  TunnelPreferences p;
  auto text = [&](const char* key, std::string& out) {
    if (auto it = json.find(key); it != json.end() && it->is_string()) out = it->get<std::string>();
  };
  auto flag = [&](const char* key, bool& out) {
    if (auto it = json.find(key); it != json.end() && it->is_boolean()) out = it->get<bool>();
  };
  text("localizedDescription", p.localizedDescription);
  text("providerBundleIdentifier", p.providerBundleIdentifier);
  text("serverAddress", p.serverAddress);
  flag("isEnabled", p.isEnabled);
  flag("includeAllNetworks", p.includeAllNetworks);
  flag("excludeLocalNetworks", p.excludeLocalNetworks);
  flag("enforceRoutes", p.enforceRoutes);
  flag("excludeAPNs", p.excludeAPNs);
  flag("excludeCellularServices", p.excludeCellularServices);
  flag("onDemandEnabled", p.onDemandEnabled);
  if (auto it = json.find("providerConfiguration"); it != json.end() && it->is_object()) p.providerConfiguration = *it;
  if (auto it = json.find("onDemandRules"); it != json.end() && it->is_array()) {
    for (const auto& item : *it) {
      if (!item.is_object()) continue;
      OnDemandRule rule;
      rule.action = item.value("action", "") == "disconnect" ? OnDemandRule::Action::disconnect
                                                             : OnDemandRule::Action::connect;
      std::string interface = item.value("interface", "any");
      rule.interface = interface == "wifi"       ? OnDemandRule::Interface::wifi
                       : interface == "cellular" ? OnDemandRule::Interface::cellular
                                                 : OnDemandRule::Interface::any;
      if (auto d = item.find("dnsSearchDomains"); d != item.end() && d->is_array()) {
        for (const auto& domain : *d) {
          if (domain.is_string()) rule.dnsSearchDomains.push_back(domain.get<std::string>());
        }
      }
      p.onDemandRules.push_back(std::move(rule));
    }
  }
  return p;
}

std::optional<std::vector<TunnelPreferences>> StoredTunnelPreferences::loadAll(std::string& error) {
  std::vector<TunnelPreferences> list;
  auto stored = store_.load(kKey);
  if (!stored) return list;
  if (!stored->is_array()) {
    error = "the stored tunnel preferences are not a list";
    return std::nullopt;
  }
  for (const auto& item : *stored) {
    if (auto preferences = TunnelPreferences::fromJSON(item)) list.push_back(std::move(*preferences));
  }
  return list;
}

std::optional<TunnelError> StoredTunnelPreferences::save(const TunnelPreferences& preferences) {
  std::string error;
  auto list = loadAll(error).value_or(std::vector<TunnelPreferences>{});
  bool replaced = false;
  for (auto& item : list) {
    if (item.providerBundleIdentifier == preferences.providerBundleIdentifier) {
      item = preferences;
      replaced = true;
      break;
    }
  }
  if (!replaced) list.push_back(preferences);
  Json array = Json::array();
  for (const auto& item : list) array.push_back(item.toJSON());
  if (!store_.ensureStoreDirectory()) {
    return TunnelError{TunnelErrorCode::configurationReadWrite, "The shared settings folder cannot be written."};
  }
  store_.save(array, kKey);
  // The store writes sorted keys, so the value read back is compared by size.
  auto check = store_.load(kKey);
  if (!check || !check->is_array() || check->size() != array.size()) {
    return TunnelError{TunnelErrorCode::configurationReadWrite, "The tunnel preferences could not be saved."};
  }
  return std::nullopt;
}

}  // namespace vindle::vpn
