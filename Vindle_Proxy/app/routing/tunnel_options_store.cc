#include "app/routing/tunnel_options_store.h"

#include "storage/settings_store.h"

namespace vindle::app {

namespace {

// Each switch's getter and setter on the shared store.
struct SwitchKey {
  TunnelSwitch key;
  bool (storage::AppGroupStore::*get)() const;
  bool (storage::AppGroupStore::*set)(bool);
};

using S = storage::AppGroupStore;
constexpr SwitchKey kSwitchKeys[] = {
    {TunnelSwitch::includeAllNetworks, &S::tunnelIncludeAllNetworks, &S::setTunnelIncludeAllNetworks},
    {TunnelSwitch::excludeLocalNetworks, &S::tunnelExcludeLocalNetworks, &S::setTunnelExcludeLocalNetworks},
    {TunnelSwitch::enforceRoutes, &S::tunnelEnforceRoutes, &S::setTunnelEnforceRoutes},
    {TunnelSwitch::tcpFastOpen, &S::tunnelTCPFastOpen, &S::setTunnelTCPFastOpen},
    {TunnelSwitch::tlsFragment, &S::tunnelTLSFragment, &S::setTunnelTLSFragment},
    {TunnelSwitch::dnsDirectFallback, &S::tunnelDNSDirectFallback, &S::setTunnelDNSDirectFallback},
    {TunnelSwitch::dnsDirectSystem, &S::tunnelDNSDirectSystem, &S::setTunnelDNSDirectSystem},
    {TunnelSwitch::localProxy, &S::localProxyEnabled, &S::setLocalProxyEnabled},
    {TunnelSwitch::allowLan, &S::tunnelLocalProxyAllowLAN, &S::setTunnelLocalProxyAllowLAN},
};

const SwitchKey& switchKey(TunnelSwitch key) {
  for (const auto& k : kSwitchKeys) {
    if (k.key == key) return k;
  }
  return kSwitchKeys[0];  // unreachable: every switch is listed
}

}  // namespace

bool StoreTunnelOptions::value(TunnelSwitch key) const { return (store_.*switchKey(key).get)(); }

bool StoreTunnelOptions::setValue(TunnelSwitch key, bool on) { return (store_.*switchKey(key).set)(on); }

qint64 StoreTunnelOptions::port() const { return store_.localProxyPort(); }
bool StoreTunnelOptions::setPort(qint64 port) { return store_.setLocalProxyPort(port); }

}  // namespace vindle::app
