#include "app_models/routing/tunnel_options_model.h"

#include "support/named_value.h"

namespace vindle::app {

TunnelOptionsModel::TunnelOptionsModel(TunnelOptionsStore& store, QObject* parent) : QObject(parent), store_(store) {}

TunnelOptionsModel::Row TunnelOptionsModel::row(TunnelSwitch key) const {
  struct Text {
    TunnelSwitch key;
    const char* title;
    const char* subtitle;
  };
  static constexpr Text kTexts[] = {
      {TunnelSwitch::includeAllNetworks, QT_TR_NOOP("Include All Networks"),
       QT_TR_NOOP("Send all of the computer's traffic through the tunnel, including system traffic that normally "
                  "bypasses a VPN. If the tunnel drops, traffic is blocked until it reconnects.")},
      {TunnelSwitch::excludeLocalNetworks, QT_TR_NOOP("Exclude Local Networks"),
       QT_TR_NOOP("Keep printers, file shares and other local-network devices reachable outside the tunnel.")},
      {TunnelSwitch::enforceRoutes, QT_TR_NOOP("Enforce Routes"),
       QT_TR_NOOP("Make the tunnel's routes win over local-network routes, so traffic to addresses on your local "
                  "subnet still goes through the tunnel.")},
      {TunnelSwitch::tcpFastOpen, QT_TR_NOOP("TCP Fast Open"),
       QT_TR_NOOP("Carry the first payload on the connect packet (TFO) to save a round trip when the server "
                  "supports it.")},
      {TunnelSwitch::tlsFragment, QT_TR_NOOP("TLS Fragment"),
       QT_TR_NOOP("Split the TLS ClientHello sent to the proxy across multiple records so a DPI can't read the SNI "
                  "from a single packet.")},
      {TunnelSwitch::dnsDirectFallback, QT_TR_NOOP("DNS Direct Fallback"),
       QT_TR_NOOP("If a directly-routed domain can't be resolved through Smart DNS, route it through the proxy "
                  "(which resolves it remotely) instead of failing.")},
      {TunnelSwitch::dnsDirectSystem, QT_TR_NOOP("Use System DNS for Direct Domains"),
       QT_TR_NOOP("Resolve directly-routed domains with the computer's resolver instead of your Smart DNS "
                  "provider. These queries leave in cleartext on your normal network connection, so your ISP "
                  "sees them \u2014 in Local Mode that's every site you visit. Leave off unless you need "
                  "split-horizon or corporate DNS.")},
      {TunnelSwitch::localProxy, QT_TR_NOOP("Local Proxy (Proxy Sharing)"),
       QT_TR_NOOP("Expose an HTTP + SOCKS5 proxy on this computer while connected, so other apps can route "
                  "through the active tunnel.")},
      {TunnelSwitch::allowLan, QT_TR_NOOP("Allow LAN Access"),
       QT_TR_NOOP("Also accept connections from other devices on your local network (0.0.0.0), not just this "
                  "computer (127.0.0.1).")},
  };
  static constexpr Text kNone{};
  Row r{key, QString(), QString(), store_.value(key)};
  const Text& t = rowWith(kTexts, &Text::key, key, kNone);
  if (t.title != nullptr) {
    r.title = tr(t.title);
    r.subtitle = tr(t.subtitle);
  }
  return r;
}

std::vector<TunnelOptionsModel::Section> TunnelOptionsModel::sections() const {
  const QString nextConnection = tr("Changes take effect the next time you connect or reload the tunnel.");
  std::vector<Section> out;
  Section scope{tr("Network Scope"), nextConnection, {row(TunnelSwitch::includeAllNetworks)}, false};
  // The push-notification and carrier-service exclusions have no meaning on
  // Linux and are not offered.
  if (store_.value(TunnelSwitch::includeAllNetworks)) scope.rows.push_back(row(TunnelSwitch::excludeLocalNetworks));
  scope.rows.push_back(row(TunnelSwitch::enforceRoutes));
  out.push_back(scope);
  out.push_back({QString(), nextConnection, {row(TunnelSwitch::tcpFastOpen)}, false});
  out.push_back({QString(), tr("Only affects the encrypted handshake to your proxy server. Other traffic is unchanged."),
                 {row(TunnelSwitch::tlsFragment)}, false});
  out.push_back({QString(), nextConnection, {row(TunnelSwitch::dnsDirectFallback), row(TunnelSwitch::dnsDirectSystem)},
                 false});
  Section proxy{QString(),
                tr("Point another app's HTTP/SOCKS5 proxy at 127.0.0.1 and this port. Changes take effect the next "
                   "time you connect or reload the tunnel."),
                {row(TunnelSwitch::localProxy)}, false};
  if (store_.value(TunnelSwitch::localProxy)) {
    proxy.portRow = true;
    proxy.rows.push_back(row(TunnelSwitch::allowLan));
  }
  out.push_back(proxy);
  return out;
}

void TunnelOptionsModel::setSwitch(TunnelSwitch key, bool on) {
  const bool stored = store_.setValue(key, on);
  emit changed();
  if (!stored) {
    emit notSaved(tr("The tunnel option could not be saved: the settings file could not be written. "
                     "It is as it was."));
  }
}

QString TunnelOptionsModel::portText() const {
  const qint64 port = store_.port();
  return QString::number(port < 1 ? kDefaultPort : port);
}

qint64 TunnelOptionsModel::parsePort(const QString& text) {
  QString digits;
  for (QChar c : text) {
    if (c.isDigit()) digits += QString::number(c.digitValue());
  }
  bool ok = false;
  const qint64 port = digits.toLongLong(&ok);
  return ok && port >= 1 && port <= 65535 ? port : kDefaultPort;
}

void TunnelOptionsModel::setPortText(const QString& text) {
  const bool stored = store_.setPort(parsePort(text));
  emit changed();
  if (!stored) {
    emit notSaved(tr("The local proxy port could not be saved: the settings file could not be written. "
                     "It is as it was."));
  }
}

}  // namespace vindle::app
