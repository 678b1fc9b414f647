#include "model/app_configuration.h"

#include <tuple>

#include "model/equality.h"
#include "model/json_fields.h"

namespace vindle {

using model_equality::same;

// OnDemandSettings -------------------------------------------------------------

const auto kOnDemandSettingsFields =
    std::tuple{json_fields::required("enabled", &OnDemandSettings::enabled),
               json_fields::required("interface", &OnDemandSettings::interface),
               json_fields::required("disconnectOnSleep", &OnDemandSettings::disconnectOnSleep),
               json_fields::required("showMessage", &OnDemandSettings::showMessage),
               json_fields::required("domainRules", &OnDemandSettings::domainRules)};

VINDLE_JSON_FIELD_CODING_AND_EQUALITY(OnDemandSettings, kOnDemandSettingsFields)

// MiscSettings, WiFiUploadSettings, DiagnosticsSettings, HostEntry --------------

const auto kMiscSettingsFields =
    std::tuple{json_fields::required("reminder", &MiscSettings::reminder),
               json_fields::required("autorotate", &MiscSettings::autorotate),
               json_fields::required("allowThirdKeyboard", &MiscSettings::allowThirdKeyboard)};

VINDLE_JSON_FIELD_CODING(MiscSettings, kMiscSettingsFields)

const auto kWiFiUploadSettingsFields =
    std::tuple{json_fields::required("enabled", &WiFiUploadSettings::enabled),
               json_fields::required("port", &WiFiUploadSettings::port)};

VINDLE_JSON_FIELD_CODING(WiFiUploadSettings, kWiFiUploadSettingsFields)

const auto kDiagnosticsSettingsFields =
    std::tuple{json_fields::required("enabled", &DiagnosticsSettings::enabled),
               json_fields::required("rollingFrequency", &DiagnosticsSettings::rollingFrequency)};

VINDLE_JSON_FIELD_CODING_AND_EQUALITY(DiagnosticsSettings, kDiagnosticsSettingsFields)

const auto kHostEntryFields =
    std::tuple{json_fields::required("hostname", &HostEntry::hostname),
               json_fields::required("address", &HostEntry::address)};

VINDLE_JSON_FIELD_CODING_AND_EQUALITY(HostEntry, kHostEntryFields)

// GeneralSettings --------------------------------------------------------------

#define VINDLE_GENERAL_FIELDS(F)                    \
  F(VAL, bypassSystem)                              \
  F(VAL, skipProxy)                                 \
  F(VAL, dnsServer)                                 \
  F(VAL, fallbackDnsServer)                         \
  F(VAL, ipv6)                                      \
  F(VAL, preferIPv6)                                \
  F(VAL, udpRelay)                                  \
  F(VAL, icmpAutoReply)                             \
  F(VAL, alwaysRealIP)                              \
  F(VAL, nameserverPolicy)                          \
  F(VAL, hijackDns)                                 \
  F(VAL, proxyTestUrl)                              \
  F(VAL, blockQuic)                                 \
  F(VAL, udpPolicyNotSupportedBehaviour)            \
  F(VAL, privateIpAnswer)                           \
  F(OPT, tunExcludedRoutes)                         \
  F(VAL, tunIncludedRoutes)                         \
  F(VAL, stunResponseIp)                            \
  F(VAL, stunResponseIpv6)                          \
  F(VAL, allowDnsSvcb)                              \
  F(OPT, skipHttpHostPort)                          \
  F(VAL, alwaysIpAddress)                           \
  F(VAL, hideVpnIcon)                               \
  F(OPT, dnsDirectSystem)                           \
  F(OPT, dnsDirectFallbackProxy)                    \
  F(VAL, onDemand)                                  \
  F(VAL, misc)                                      \
  F(VAL, wifiUpload)

namespace {
template <class T>
struct Unwrapped;
template <class T>
struct Unwrapped<std::optional<T>> {
  using type = T;
};
}  // namespace

Json GeneralSettings::toJSON(DateStrategy dates) const {
  KeyedWriter w(dates);
#define VINDLE_PUT_VAL(member) w.put(#member, member);
#define VINDLE_PUT_OPT(member) w.putIfPresent(#member, member);
#define VINDLE_PUT(kind, member) VINDLE_PUT_##kind(member)
  VINDLE_GENERAL_FIELDS(VINDLE_PUT)
#undef VINDLE_PUT
#undef VINDLE_PUT_OPT
#undef VINDLE_PUT_VAL
  return w.take();
}

GeneralSettings GeneralSettings::decode(const Json& object, std::string_view path, DateStrategy dates) {
  KeyedReader r(object, path, dates);
  GeneralSettings out;
#define VINDLE_GET_VAL(member) out.member = r.value<decltype(out.member)>(#member, std::move(out.member));
#define VINDLE_GET_OPT(member) out.member = r.optional<typename Unwrapped<decltype(out.member)>::type>(#member);
#define VINDLE_GET(kind, member) VINDLE_GET_##kind(member)
  VINDLE_GENERAL_FIELDS(VINDLE_GET)
#undef VINDLE_GET
#undef VINDLE_GET_OPT
#undef VINDLE_GET_VAL
  return out;
}

bool operator==(const GeneralSettings& a, const GeneralSettings& b) {
#define VINDLE_SAME(kind, member) \
  if (!same(a.member, b.member)) return false;
  VINDLE_GENERAL_FIELDS(VINDLE_SAME)
#undef VINDLE_SAME
  return true;
}

// AppConfiguration -------------------------------------------------------------

const auto kAppConfigurationFields = std::tuple{
    json_fields::defaulted("general", &AppConfiguration::general, {}),
    json_fields::defaulted("rules", &AppConfiguration::rules, {}),
    json_fields::defaulted("hosts", &AppConfiguration::hosts, {}),
    json_fields::defaulted("urlRewrites", &AppConfiguration::urlRewrites, {}),
    json_fields::defaulted("headerRewrites", &AppConfiguration::headerRewrites, {}),
    json_fields::defaulted("bodyRewrites", &AppConfiguration::bodyRewrites, {}),
    json_fields::defaulted("mapLocal", &AppConfiguration::mapLocal, {}),
    json_fields::defaulted("httpsDecryption", &AppConfiguration::httpsDecryption, {}),
    json_fields::defaulted("filters", &AppConfiguration::filters, {}),
    json_fields::defaulted("diagnostics", &AppConfiguration::diagnostics, {}),
    json_fields::custom("proxyGroups", &AppConfiguration::proxyGroups,
                        [](const KeyedReader& r, const char* key) -> std::vector<ConfProxyGroup> {
                          try {
                            return r.value<std::vector<ConfProxyGroup>>(key, {});
                          } catch (const DecodingError&) {
                            // Groups are rebuilt from the profile text; a bad stored list is
                            // dropped rather than making the whole configuration unreadable.
                            return {};
                          }
                        })};

VINDLE_JSON_FIELD_CODING_AND_EQUALITY(AppConfiguration, kAppConfigurationFields)

AppConfiguration AppConfiguration::fromJSON(const Json& object, DateStrategy dates) {
  return decode(object, {}, dates);
}

}  // namespace vindle
