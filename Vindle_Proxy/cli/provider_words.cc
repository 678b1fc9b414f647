#include "cli/provider_words.h"

#include <string_view>
#include <vector>

namespace vindle::cli {

namespace {

struct Row {
  std::string_view id;
  const char* summary;
  std::vector<const char*> steps;
  const char* hint;  // a prompt for an entry without an example link
};

const std::vector<Row>& rows() {
  static const char* const conf = "Paste the contents of your .conf file";
  static const char* const openOrPaste = "Open that file with Vindle Proxy, or paste its contents below.";
  static const char* const generate = "Generate a WireGuard config, then import the file.";
  static const std::vector<Row> table = {
      {"marzban",
       "Self-hosted panel. You need your subscription link.",
       {"Open your Marzban panel in a browser and sign in.",
        "Find your user entry and use the copy-link or QR button next to it.", "Paste the link below."},
       nullptr},
      {"v2board",
       "Common reseller panel. Look for \u201cSubscription\u201d.",
       {"Sign in to your provider\u2019s website.",
        "Open the dashboard or user-centre page and look for a subscription link, often behind a \u201cCopy\u201d "
        "button.",
        "Paste the link below."},
       nullptr},
      {"sspanel",
       "Older panel. Subscription links live on your user page.",
       {"Sign in to your provider\u2019s website.", "Open your user page and find the subscription section.",
        "Copy the link for a general or Clash client and paste it below."},
       nullptr},
      {"airvpn",
       "Sign in with an API key, or import an AirVPN WireGuard .conf.",
       {"Sign in at airvpn.org and open Client Area \u2192 API.", "Create or activate an API key for your account.",
        "Paste the API key here, choose a device, port, and server, then add it.",
        "You can also use AirVPN's config generator and import the .conf file."},
       conf},
      {"mullvad",
       generate,
       {"Sign in at mullvad.net with your account number.",
        "Open the WireGuard configuration generator and generate a key.",
        "Pick a server location and download the .conf file.", openOrPaste},
       conf},
      {"ivpn",
       generate,
       {"Sign in to your IVPN account area.", "Open the WireGuard config generator.",
        "Name the device, choose a location, and download the .conf file.", openOrPaste},
       conf},
      {"proton",
       generate,
       {"Sign in at account.protonvpn.com.", "Open the downloads section and choose WireGuard configuration.",
        "Create a config for this device and download the .conf file.", openOrPaste},
       conf},
      {"windscribe",
       "Download a WireGuard config from your Windscribe account.",
       {"Sign in at windscribe.com with a Pro or Build-A-Plan account.",
        "Open My Account \u2192 Config Generators and choose WireGuard.",
        "Choose a location and port, create or pick a key pair, then download the .conf file.", openOrPaste},
       conf},
      {"ovpn",
       "Download a WireGuard config from OVPN's generator.",
       {"Sign in to your OVPN account.", "Open the WireGuard configuration generator.",
        "Choose a server location and generate the configuration.",
        "Download the .conf file, then open it with Vindle Proxy or paste its contents below."},
       conf},
      {"astrill",
       "Sign in and pick UDP (WireGuard) or TCP (OpenWeb), or import a WireGuard config.",
       {"Sign in with your Astrill username and password.",
        "Pick UDP (WireGuard) or TCP (OpenWeb), then choose a server from your account and add it.",
        "Or download a WireGuard .conf from Astrill's member area and import it."},
       conf},
      {"other",
       "Paste any subscription link, share link, or config.",
       {"Paste whatever your provider gave you \u2014 a subscription link, a list of share links, or a config file.",
        "Vindle Proxy works out the format."},
       nullptr},
  };
  return table;
}

}  // namespace

providers::Provider worded(providers::Provider provider) {
  if (!provider.wordedByProgram()) return provider;
  for (const Row& row : rows()) {
    if (row.id != provider.id) continue;
    provider.summary = row.summary;
    provider.instructions.assign(row.steps.begin(), row.steps.end());
    if (!provider.urlHint && row.hint) provider.urlHint = row.hint;
    break;
  }
  return provider;
}

}  // namespace vindle::cli
