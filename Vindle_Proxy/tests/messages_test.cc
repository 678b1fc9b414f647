// The command line's words for the failures Core reports as kinds: every
// kind has a message, and those that scripts and people read keep their
// wording with the data in place.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/messages.h"

namespace vindle::cli {
namespace {

template <class E>
std::vector<E> everyValue(E last) {
  std::vector<E> out;
  for (int i = 0; i <= static_cast<int>(last); ++i) out.push_back(static_cast<E>(i));
  return out;
}

TEST(CliMessages, EveryKindHasAMessage) {
  for (auto code : everyValue(providers::MullvadError::Code::invalidDeviceID))
    EXPECT_FALSE(message(providers::MullvadError{code}).empty()) << int(code);
  for (auto code : everyValue(providers::IVPNError::Code::notConfigured))
    EXPECT_FALSE(message(providers::IVPNError{code}).empty()) << int(code);
  for (auto code : everyValue(providers::AirVPNError::Code::notConfigured))
    EXPECT_FALSE(message(providers::AirVPNError{code}).empty()) << int(code);
  for (auto code : everyValue(providers::PanelError::Code::rejectedInput))
    EXPECT_FALSE(message(providers::PanelError{code}).empty()) << int(code);
  for (auto kind : everyValue(astrill::ProvisioningError::Kind::notConfigured))
    EXPECT_FALSE(message(astrill::ProvisioningError(kind)).empty()) << int(kind);
  for (auto kind : everyValue(astrill::ServerAuthError::Kind::corruptedReply))
    EXPECT_FALSE(message(astrill::ServerAuthError(kind)).empty()) << int(kind);
  for (auto kind : everyValue(geoip::UpdateErrorKind::insecureMirror))
    EXPECT_FALSE(message(geoip::UpdateError{kind}).empty()) << int(kind);
  for (auto kind : everyValue(rewrites::SubscribeError::Kind::nothingUsable))
    EXPECT_FALSE(message(rewrites::SubscribeError{kind, {}}).empty()) << int(kind);
  for (auto kind : everyValue(rewrites::OverrideParseError::Kind::notAMapping))
    EXPECT_FALSE(message(rewrites::OverrideParseError{kind, {}}).empty()) << int(kind);
  EXPECT_FALSE(message(rewrites::ModuleRefusal{}).empty());
}

TEST(CliMessages, WordingWithItsData) {
  using geoip::UpdateError;
  using geoip::UpdateErrorKind;
  struct Case {
    const char* name;
    std::string text;
    const char* expected;
  };
  for (const auto& c : std::vector<Case>{
           {"mullvad http with code", message(providers::MullvadError{providers::MullvadError::Code::http, 500, "OOPS"}),
            "Mullvad returned OOPS (HTTP 500)."},
           {"mullvad http bare", message(providers::MullvadError{providers::MullvadError::Code::http, 503, std::nullopt}),
            "Mullvad returned HTTP 503."},
           {"ivpn http", message(providers::IVPNError{providers::IVPNError::Code::http, {}, {}, 500, "down"}),
            "IVPN returned down (500)."},
           {"ivpn http bare", message(providers::IVPNError{providers::IVPNError::Code::http, {}, {}, 502, std::nullopt}),
            "IVPN returned an error (502)."},
           {"airvpn api", message(providers::AirVPNError{providers::AirVPNError::Code::api, "Unknown account"}),
            "AirVPN returned Unknown account."},
           {"panel http", message(providers::PanelError{providers::PanelError::Code::http, {}, 404}),
            "The panel returned HTTP 404."},
           {"panel address", message(providers::PanelError{providers::PanelError::Code::invalidPanelURL}),
            "That doesn't look like a panel address. It should start with https://"},
           {"astrill server", message(astrill::ProvisioningError::server("E1", std::nullopt)),
            "The server rejected the request. (error E1)"},
           {"astrill password", message(astrill::ProvisioningError::server(std::nullopt, "Wrong password")),
            "Wrong password"},
           {"astrill http", message(astrill::ProvisioningError::http(404)), "The server returned an error (HTTP 404)."},
           {"astrill not configured", message(astrill::ProvisioningError(astrill::ProvisioningError::Kind::notConfigured)),
            "not configured"},
           {"auth corrupt", message(astrill::ServerAuthError(astrill::ServerAuthError::Kind::corruptedReply)),
            "Auth reply is corrupted"},
           {"geoip 404", message(UpdateError{UpdateErrorKind::downloadFailed, "GeoLite2-ASN.mmdb", "HTTP 404"}),
            "Failed to download GeoLite2-ASN.mmdb: HTTP 404"},
           {"geoip not mmdb", message(UpdateError{UpdateErrorKind::notAValidMMDB, "GeoLite2-Country.mmdb"}),
            "The downloaded file (GeoLite2-Country.mmdb) is not a valid MMDB database."},
           {"geoip swapped",
            message(UpdateError{UpdateErrorKind::unexpectedDatabaseType, {}, {}, "ASN", "GeoLite2-Country"}),
            "Downloaded database type mismatch (expected ASN, got GeoLite2-Country)."},
           {"geoip insecure", message(UpdateError{UpdateErrorKind::insecureMirror}), "The mirror URL must use https."},
           {"subscribe 404", message(rewrites::SubscribeError{rewrites::SubscribeError::Kind::fetchFailed, "HTTP 404"}),
            "Could not download it: HTTP 404"},
           {"override empty", message(rewrites::OverrideParseError{rewrites::OverrideParseError::Kind::empty, {}}),
            "The override file is empty."},
           {"override list",
            message(rewrites::OverrideParseError{rewrites::OverrideParseError::Kind::notAMapping, {}}),
            "The override file is not a YAML mapping."},
           {"module empty", message(rewrites::ModuleRefusal{}), "The module adds nothing that can be used."},
       }) {
    EXPECT_EQ(c.text, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace vindle::cli
