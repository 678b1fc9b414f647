#include "astrill/service_settings.h"

#include <unistd.h>

#include <charconv>
#include <clocale>

#include "astrill/provisioning_client.h"
#include "storage/app_logger.h"
#include "storage/server_repository.h"
#include "storage/settings_store.h"
#include "support/text.h"
#include "support/url.h"
#include "support/uuid.h"

namespace vindle::astrill {

namespace {

std::optional<std::string> textSetting(storage::AppGroupStore& store, std::string_view key) {
  const auto* info = storage::AppGroupStore::settingKey(key);
  if (!info) return std::nullopt;
  Json value = store.settingValue(*info);
  if (!value.is_string()) return std::nullopt;
  std::string text = value.get<std::string>();
  if (text.empty()) return std::nullopt;
  return text;
}

// A value made once and kept. One the suite cannot take is still used for
// this sign-in; the next sign-in makes another (a new device to the service).
void keepTextSetting(storage::AppGroupStore& store, std::string_view key, const std::string& value) {
  const auto* info = storage::AppGroupStore::settingKey(key);
  if (!info) return;
  if (store.setSettingValue(*info, value) != storage::AppGroupStore::SettingWrite::written) {
    storage::coreLogger("AstrillDevice").error(std::string(key) + " could not be stored in the settings suite");
  }
}

std::string hostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

std::string preferredLanguage() {
  for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (!value || !*value) continue;
    std::string text(value);
    text = text.substr(0, text.find_first_of(":.@"));
    if (text == "C" || text == "POSIX" || text.empty()) continue;
    for (auto& c : text) {
      if (c == '_') c = '-';
    }
    return text;
  }
  return "en";
}

}  // namespace

std::optional<std::uint32_t> parseMask(std::string_view text) {
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  }
  std::uint32_t value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<ServiceSettings> loadServiceSettings(storage::AppGroupStore& store) {
  auto endpoint = textSetting(store, "astrill.endpoint");
  auto key = textSetting(store, "astrill.service_key");
  auto agent = textSetting(store, "astrill.user_agent");
  auto brand = textSetting(store, "astrill.brand");
  auto low = textSetting(store, "astrill.mask_low");
  auto high = textSetting(store, "astrill.mask_high");
  if (!endpoint || !key || !agent || !brand || !low || !high) return std::nullopt;
  auto maskLow = parseMask(*low);
  auto maskHigh = parseMask(*high);
  if (!maskLow || !maskHigh) return std::nullopt;
  ServiceSettings s;
  s.endpoint = *endpoint;
  auto url = parseURL(*endpoint);
  s.trustedHost = textSetting(store, "astrill.trusted_host").value_or(url ? url->host() : "");
  s.serviceKey = *key;
  s.userAgent = *agent;
  s.brand = *brand;
  s.masks = {*maskLow, *maskHigh};
  s.appPlatform = textSetting(store, "astrill.app_platform").value_or(s.appPlatform);
  s.osName = textSetting(store, "astrill.os_name").value_or(s.osName);
  s.appVersion = textSetting(store, "astrill.app_version").value_or(s.appVersion);
  return s;
}

DeviceInfo currentDevice(storage::AppGroupStore& store, const ServiceSettings& settings, const std::string& username) {
  DeviceInfo d;
  d.appPlatform = settings.appPlatform;
  d.appBrand = settings.brand;
  d.appVersion = settings.appVersion;
  d.apiURL = settings.endpoint;
  d.vpnConnected = isVPNInterfaceUp();
  d.computerName = hostName();
  d.deviceModel = hardwareModel();
  d.osName = settings.osName;
  d.osVersion = operatingSystemVersion();
  d.locale = preferredLanguage();
  auto did = textSetting(store, "astrill.installation_id");
  if (!did) {
    did = Uuid::random().string();
    keepTextSetting(store, "astrill.installation_id", *did);
  }
  d.did = ascii::toUpper(*did);
  auto hid = textSetting(store, "iosapi.hid.v1");
  if (!hid) {
    hid = makeHardwareID(username);
    keepTextSetting(store, "iosapi.hid.v1", *hid);
  }
  d.hid = *hid;
  return d;
}

void RepositorySink::addServer(const ProxyServer& server) {
  if (!repository_.addServer(server)) throw storage::ServerStoreError(storage::ServerStoreError::Kind::listNotWritten);
}

// A renewed server the list cannot take still serves this connection; the
// next one renews it again.
void RepositorySink::saveServer(const ProxyServer& server) {
  if (!repository_.saveServer(server)) {
    storage::coreLogger("AstrillSession").error("The renewed server " + server.id.string() +
                                                " could not be written to the server list");
  }
}

std::unique_ptr<AstrillSession> makeAstrillSession(storage::AppGroupStore& store,
                                                   storage::MullvadCredentialStoring& keychain, ServerSink& servers,
                                                   SessionOptions options) {
  auto networking = std::make_shared<net::HttpSubscriptionNetworking>(options.networking);
  auto signIn = [&store, networking](const std::string& user, const std::string& password) {
    auto settings = loadServiceSettings(store);
    if (!settings) throw ProvisioningError(ProvisioningError::Kind::notConfigured);
    auto url = parseURL(settings->endpoint);
    if (!url || ascii::toLower(url->host()) != ascii::toLower(settings->trustedHost)) {
      throw ProvisioningError(ProvisioningError::Kind::insecureEndpoint);
    }
    ProvisioningClient client(settings->endpoint, RecipientKey::fromBase64(settings->serviceKey), *networking,
                              std::chrono::seconds(30), settings->userAgent);
    DeviceInfo device = currentDevice(store, *settings, user);
    return client.signIn({user, password, std::nullopt}, device, settings->masks);
  };
  auto auth = [mark = options.authSocketMark](bool keep) {
    return [mark, keep](const ProvisioningServer& entry, const LoginReply& reply) {
      ServerAuthClient client(5, kDefaultAppVersion);
      client.setSocketMark(mark);
      return client.authenticate(entry, reply, std::nullopt, std::nullopt, keep);
    };
  };
  return std::make_unique<AstrillSession>(keychain, servers, std::move(signIn), auth(false), auth(true));
}

}  // namespace vindle::astrill
