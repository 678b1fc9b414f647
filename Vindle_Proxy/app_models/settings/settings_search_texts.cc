#include "app_models/settings/settings_search_texts.h"

#include <QCoreApplication>

namespace vindle::app {

namespace {

// Every title, subtitle and section of the catalogue, once each.
constexpr const char* kSearchTexts[] = {
    QT_TR_NOOP("Subscriptions"),
    QT_TR_NOOP("Import Clash & Stash configurations"),
    QT_TR_NOOP("Configuration"),
    QT_TR_NOOP("Modules"),
    QT_TR_NOOP("Import .stoverride rewrite & script modules"),
    QT_TR_NOOP("Rewrite Sets"),
    QT_TR_NOOP("Subscribe to QuantumultX & Surge rewrite rules"),
    QT_TR_NOOP("Scripts"),
    QT_TR_NOOP("JavaScript for HTTP request & response rewriting"),
    QT_TR_NOOP("Auto Connect"),
    QT_TR_NOOP("Connect automatically on the networks you choose"),
    QT_TR_NOOP("Automation"),
    QT_TR_NOOP("Routing Profiles"),
    QT_TR_NOOP("Rule sets imported from your provider"),
    QT_TR_NOOP("Connection"),
    QT_TR_NOOP("Ping"),
    QT_TR_NOOP("Latency probe method, timeout & auto-ping"),
    QT_TR_NOOP("Streaming Test"),
    QT_TR_NOOP("Check which services work on this server"),
    QT_TR_NOOP("Ad Blocking"),
    QT_TR_NOOP("Block ads & trackers"),
    QT_TR_NOOP("Rule Store"),
    QT_TR_NOOP("Unblock WhatsApp calls, streaming & blocked apps"),
    QT_TR_NOOP("Unblock"),
    QT_TR_NOOP("Rule Subscriptions"),
    QT_TR_NOOP("Use your Clash, Stash or Surge rule lists"),
    QT_TR_NOOP("Privacy Dashboard"),
    QT_TR_NOOP("What was blocked and why"),
    QT_TR_NOOP("Streaming Mode"),
    QT_TR_NOOP("Route media services through the proxy"),
    QT_TR_NOOP("Regional Rules"),
    QT_TR_NOOP("Country-specific routing"),
    QT_TR_NOOP("Encrypted DNS"),
    QT_TR_NOOP("Choose your resolvers"),
    QT_TR_NOOP("Privacy & Blocking"),
    QT_TR_NOOP("Free Nodes"),
    QT_TR_NOOP("Public servers refreshed automatically"),
    QT_TR_NOOP("Feeds"),
    QT_TR_NOOP("GeoIP Database"),
    QT_TR_NOOP("Country lookup data"),
    QT_TR_NOOP("iCloud Sync"),
    QT_TR_NOOP("Push / pull configurations"),
    QT_TR_NOOP("Data"),
    QT_TR_NOOP("Paste Server Link"),
    QT_TR_NOOP("Import a link you copied"),
    QT_TR_NOOP("Import Servers"),
    QT_TR_NOOP("Paste server URIs"),
    QT_TR_NOOP("Export via Web"),
    QT_TR_NOOP("Download from a browser"),
    QT_TR_NOOP("Wi-Fi Upload"),
    QT_TR_NOOP("Send files from a browser on your network"),
    QT_TR_NOOP("Preferences"),
    QT_TR_NOOP("Statistics"),
    QT_TR_NOOP("Bandwidth usage and connections"),
    QT_TR_NOOP("Analytics & Logs"),
    QT_TR_NOOP("Data Insights"),
    QT_TR_NOOP("Per-service data & speed breakdown"),
    QT_TR_NOOP("HTTP Inspector"),
    QT_TR_NOOP("Inspect requests through the tunnel"),
    QT_TR_NOOP("Diagnostics"),
    QT_TR_NOOP("System info, memory, logs"),
    QT_TR_NOOP("Appearance"),
    QT_TR_NOOP("Light, dark or system"),
    QT_TR_NOOP("Tunnel Options"),
    QT_TR_NOOP("Advanced tunnel behaviour"),
    QT_TR_NOOP("Tunnel (Advanced)"),
    QT_TR_NOOP("Privacy & Transparency"),
    QT_TR_NOOP("What Vindle Proxy can and can't see"),
    QT_TR_NOOP("Privacy"),
    QT_TR_NOOP("Acknowledgements"),
    QT_TR_NOOP("Open-source licences"),
    QT_TR_NOOP("About"),
};

const char* searchTextEntry(const std::string& english) {
  for (const char* text : kSearchTexts) {
    if (english == text) return text;
  }
  return nullptr;
}

}  // namespace

QString settingsSearchText(const std::string& english) {
  if (const char* known = searchTextEntry(english)) return QCoreApplication::translate("SettingsSearch", known);
  return QString::fromStdString(english);
}

bool settingsSearchTextKnown(const std::string& english) { return searchTextEntry(english) != nullptr; }

}  // namespace vindle::app
