#pragma once

// The English words the desktop program and the command line both give each
// built-in provider entry (its summary, its steps and, where it is a prompt
// rather than an example link, its hint): one table for the two tests, each
// of which also fails when a built-in entry has no row here.

#include <optional>
#include <string>
#include <vector>

namespace vindle::testing {

struct ProviderWordsCase {
  const char* id;
  std::string summary;
  std::vector<std::string> steps;
  std::optional<std::string> urlHint;  // the entry's own example link when nothing
};

inline std::vector<ProviderWordsCase> providerWordsCases() {
  const std::string conf = "Paste the contents of your .conf file";
  const std::string openOrPaste = "Open that file with Vindle Proxy, or paste its contents below.";
  const std::string generate = "Generate a WireGuard config, then import the file.";
  return {
      {"marzban",
       "Self-hosted panel. You need your subscription link.",
       {"Open your Marzban panel in a browser and sign in.",
        "Find your user entry and use the copy-link or QR button next to it.", "Paste the link below."},
       std::nullopt},
      {"v2board",
       "Common reseller panel. Look for \u201cSubscription\u201d.",
       {"Sign in to your provider\u2019s website.",
        "Open the dashboard or user-centre page and look for a subscription link, often behind a \u201cCopy\u201d "
        "button.",
        "Paste the link below."},
       std::nullopt},
      {"sspanel",
       "Older panel. Subscription links live on your user page.",
       {"Sign in to your provider\u2019s website.", "Open your user page and find the subscription section.",
        "Copy the link for a general or Clash client and paste it below."},
       std::nullopt},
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
       std::nullopt},
  };
}

}  // namespace vindle::testing
