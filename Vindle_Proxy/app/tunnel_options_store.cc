#include "app/tunnel_options_store.h"

#include "storage/settings_store.h"

namespace vindle::app {

bool StoreTunnelOptions::value(TunnelSwitch key) const {
  switch (key) {
    case TunnelSwitch::includeAllNetworks: return store_.tunnelIncludeAllNetworks();
    case TunnelSwitch::excludeLocalNetworks: return store_.tunnelExcludeLocalNetworks();
    case TunnelSwitch::enforceRoutes: return store_.tunnelEnforceRoutes();
    case TunnelSwitch::tcpFastOpen: return store_.tunnelTCPFastOpen();
    case TunnelSwitch::tlsFragment: return store_.tunnelTLSFragment();
    case TunnelSwitch::dnsDirectFallback: return store_.tunnelDNSDirectFallback();
    case TunnelSwitch::dnsDirectSystem: return store_.tunnelDNSDirectSystem();
    case TunnelSwitch::localProxy: return store_.localProxyEnabled();
    case TunnelSwitch::allowLan: return store_.tunnelLocalProxyAllowLAN();
  }
  return false;
}

void StoreTunnelOptions::setValue(TunnelSwitch key, bool on) {
  switch (key) {
    case TunnelSwitch::includeAllNetworks: store_.setTunnelIncludeAllNetworks(on); break;
    case TunnelSwitch::excludeLocalNetworks: store_.setTunnelExcludeLocalNetworks(on); break;
    case TunnelSwitch::enforceRoutes: store_.setTunnelEnforceRoutes(on); break;
    case TunnelSwitch::tcpFastOpen: store_.setTunnelTCPFastOpen(on); break;
    case TunnelSwitch::tlsFragment: store_.setTunnelTLSFragment(on); break;
    case TunnelSwitch::dnsDirectFallback: store_.setTunnelDNSDirectFallback(on); break;
    case TunnelSwitch::dnsDirectSystem: store_.setTunnelDNSDirectSystem(on); break;
    case TunnelSwitch::localProxy: store_.setLocalProxyEnabled(on); break;
    case TunnelSwitch::allowLan: store_.setTunnelLocalProxyAllowLAN(on); break;
  }
}

qint64 StoreTunnelOptions::port() const { return store_.localProxyPort(); }
void StoreTunnelOptions::setPort(qint64 port) { store_.setLocalProxyPort(port); }

}  // namespace vindle::app
