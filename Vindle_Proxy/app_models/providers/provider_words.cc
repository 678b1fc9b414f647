#include "app_models/providers/provider_words.h"

#include <QCoreApplication>

#include <array>
#include <string_view>

namespace vindle::app {

namespace {

constexpr const char* kContext = "ProviderWords";

// One row per built-in entry: its summary, up to four steps in order, and a
// prompt for its link field where it has no example link.
struct Row {
  std::string_view id;
  const char* summary;
  std::array<const char*, 4> steps;
  const char* hint;
};

constexpr const char* kConfHint = QT_TRANSLATE_NOOP("ProviderWords", "Paste the contents of your .conf file");
constexpr const char* kOpenOrPaste = QT_TRANSLATE_NOOP("ProviderWords", "Open that file with Vindle Proxy, or paste its contents below.");
constexpr const char* kGenerate = QT_TRANSLATE_NOOP("ProviderWords", "Generate a WireGuard config, then import the file.");

constexpr Row kRows[] = {
    {"marzban",
     QT_TRANSLATE_NOOP("ProviderWords", "Self-hosted panel. You need your subscription link."),
     {QT_TRANSLATE_NOOP("ProviderWords", "Open your Marzban panel in a browser and sign in."),
      QT_TRANSLATE_NOOP("ProviderWords", "Find your user entry and use the copy-link or QR button next to it."), QT_TRANSLATE_NOOP("ProviderWords", "Paste the link below.")},
     nullptr},
    {"v2board",
     QT_TRANSLATE_NOOP("ProviderWords", "Common reseller panel. Look for \u201cSubscription\u201d."),
     {QT_TRANSLATE_NOOP("ProviderWords", "Sign in to your provider\u2019s website."),
      QT_TRANSLATE_NOOP("ProviderWords", "Open the dashboard or user-centre page and look for a subscription link, often behind a \u201cCopy\u201d "
        "button."),
      QT_TRANSLATE_NOOP("ProviderWords", "Paste the link below.")},
     nullptr},
    {"sspanel",
     QT_TRANSLATE_NOOP("ProviderWords", "Older panel. Subscription links live on your user page."),
     {QT_TRANSLATE_NOOP("ProviderWords", "Sign in to your provider\u2019s website."), QT_TRANSLATE_NOOP("ProviderWords", "Open your user page and find the subscription section."),
      QT_TRANSLATE_NOOP("ProviderWords", "Copy the link for a general or Clash client and paste it below.")},
     nullptr},
    {"airvpn",
     QT_TRANSLATE_NOOP("ProviderWords", "Sign in with an API key, or import an AirVPN WireGuard .conf."),
     {QT_TRANSLATE_NOOP("ProviderWords", "Sign in at airvpn.org and open Client Area \u2192 API."), QT_TRANSLATE_NOOP("ProviderWords", "Create or activate an API key for your account."),
      QT_TRANSLATE_NOOP("ProviderWords", "Paste the API key here, choose a device, port, and server, then add it."),
      QT_TRANSLATE_NOOP("ProviderWords", "You can also use AirVPN's config generator and import the .conf file.")},
     kConfHint},
    {"mullvad",
     kGenerate,
     {QT_TRANSLATE_NOOP("ProviderWords", "Sign in at mullvad.net with your account number."),
      QT_TRANSLATE_NOOP("ProviderWords", "Open the WireGuard configuration generator and generate a key."),
      QT_TRANSLATE_NOOP("ProviderWords", "Pick a server location and download the .conf file."), kOpenOrPaste},
     kConfHint},
    {"ivpn",
     kGenerate,
     {QT_TRANSLATE_NOOP("ProviderWords", "Sign in to your IVPN account area."), QT_TRANSLATE_NOOP("ProviderWords", "Open the WireGuard config generator."),
      QT_TRANSLATE_NOOP("ProviderWords", "Name the device, choose a location, and download the .conf file."), kOpenOrPaste},
     kConfHint},
    {"proton",
     kGenerate,
     {QT_TRANSLATE_NOOP("ProviderWords", "Sign in at account.protonvpn.com."), QT_TRANSLATE_NOOP("ProviderWords", "Open the downloads section and choose WireGuard configuration."),
      QT_TRANSLATE_NOOP("ProviderWords", "Create a config for this device and download the .conf file."), kOpenOrPaste},
     kConfHint},
    {"windscribe",
     QT_TRANSLATE_NOOP("ProviderWords", "Download a WireGuard config from your Windscribe account."),
     {QT_TRANSLATE_NOOP("ProviderWords", "Sign in at windscribe.com with a Pro or Build-A-Plan account."),
      QT_TRANSLATE_NOOP("ProviderWords", "Open My Account \u2192 Config Generators and choose WireGuard."),
      QT_TRANSLATE_NOOP("ProviderWords", "Choose a location and port, create or pick a key pair, then download the .conf file."), kOpenOrPaste},
     kConfHint},
    {"ovpn",
     QT_TRANSLATE_NOOP("ProviderWords", "Download a WireGuard config from OVPN's generator."),
     {QT_TRANSLATE_NOOP("ProviderWords", "Sign in to your OVPN account."), QT_TRANSLATE_NOOP("ProviderWords", "Open the WireGuard configuration generator."),
      QT_TRANSLATE_NOOP("ProviderWords", "Choose a server location and generate the configuration."),
      QT_TRANSLATE_NOOP("ProviderWords", "Download the .conf file, then open it with Vindle Proxy or paste its contents below.")},
     kConfHint},
    {"astrill",
     QT_TRANSLATE_NOOP("ProviderWords", "Sign in and pick UDP (WireGuard) or TCP (OpenWeb), or import a WireGuard config."),
     {QT_TRANSLATE_NOOP("ProviderWords", "Sign in with your Astrill username and password."),
      QT_TRANSLATE_NOOP("ProviderWords", "Pick UDP (WireGuard) or TCP (OpenWeb), then choose a server from your account and add it."),
      QT_TRANSLATE_NOOP("ProviderWords", "Or download a WireGuard .conf from Astrill's member area and import it.")},
     kConfHint},
    {"other",
     QT_TRANSLATE_NOOP("ProviderWords", "Paste any subscription link, share link, or config."),
     {QT_TRANSLATE_NOOP("ProviderWords", "Paste whatever your provider gave you \u2014 a subscription link, a list of share links, or a config file."),
      QT_TRANSLATE_NOOP("ProviderWords", "Vindle Proxy works out the format.")},
     nullptr},
};

QString words(const char* text) { return QCoreApplication::translate(kContext, text); }

}  // namespace

ProviderWords providerWords(const providers::Provider& provider) {
  ProviderWords out;
  if (provider.urlHint) out.urlHint = QString::fromStdString(*provider.urlHint);
  const Row* row = nullptr;
  if (provider.wordedByProgram()) {
    for (const Row& r : kRows) {
      if (r.id == provider.id) row = &r;
    }
  }
  if (!row) {
    out.summary = QString::fromStdString(provider.summary);
    for (const auto& step : provider.instructions) out.steps << QString::fromStdString(step);
    return out;
  }
  out.summary = words(row->summary);
  for (const char* step : row->steps) {
    if (step) out.steps << words(step);
  }
  if (!out.urlHint && row->hint) out.urlHint = words(row->hint);
  return out;
}

}  // namespace vindle::app
