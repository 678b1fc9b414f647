#include <gtest/gtest.h>

#include <vector>

#include "app_models/providers/provider_texts.h"

namespace vindle::app {
namespace {

// Every value of an enumeration from its first to `last`.
template <class E>
std::vector<E> everyProviderKind(E last) {
  std::vector<E> out;
  for (int i = 0; i <= static_cast<int>(last); ++i) out.push_back(static_cast<E>(i));
  return out;
}

TEST(ProviderTexts, EveryKindHasText) {
  for (auto code : everyProviderKind(providers::MullvadError::Code::invalidDeviceID))
    EXPECT_FALSE(providerErrorText(providers::MullvadError{code}).isEmpty()) << int(code);
  for (auto code : everyProviderKind(providers::IVPNError::Code::notConfigured))
    EXPECT_FALSE(providerErrorText(providers::IVPNError{code}).isEmpty()) << int(code);
  for (auto code : everyProviderKind(providers::AirVPNError::Code::notConfigured))
    EXPECT_FALSE(providerErrorText(providers::AirVPNError{code}).isEmpty()) << int(code);
  for (auto code : everyProviderKind(providers::PanelError::Code::rejectedInput))
    EXPECT_FALSE(providerErrorText(providers::PanelError{code}).isEmpty()) << int(code);
  for (auto kind : everyProviderKind(astrill::ProvisioningError::Kind::notConfigured))
    EXPECT_FALSE(providerErrorText(astrill::ProvisioningError(kind)).isEmpty()) << int(kind);
  for (auto kind : everyProviderKind(astrill::ServerAuthError::Kind::corruptedReply))
    EXPECT_FALSE(providerErrorText(astrill::ServerAuthError(kind)).isEmpty()) << int(kind);
}

TEST(ProviderTexts, WordsCarryTheirData) {
  using providers::AirVPNError;
  using providers::IVPNError;
  using providers::MullvadError;
  using providers::PanelError;
  using astrill::ProvisioningError;
  using astrill::ServerAuthError;
  struct Case {
    const char* name;
    QString text;
    const char* expected;
  };
  for (const auto& c : std::vector<Case>{
           {"ivpn expired", providerErrorText(IVPNError{IVPNError::Code::accountExpired}),
            "This IVPN account has expired. Renew it to connect."},
           {"ivpn account", providerErrorText(IVPNError{IVPNError::Code::invalidAccount}),
            "That account ID wasn't recognised. It looks like i-XXXX-XXXX-XXXX and is on your IVPN account page."},
           {"ivpn http with message", providerErrorText(IVPNError{IVPNError::Code::http, {}, {}, 12345, "nope"}),
            "IVPN returned nope (12345)."},
           {"ivpn http bare", providerErrorText(IVPNError{IVPNError::Code::http, {}, {}, 502, std::nullopt}),
            "IVPN returned an error (502)."},
           {"ivpn two-factor", providerErrorText(IVPNError{IVPNError::Code::twoFactorRequired}),
            "Enter your IVPN two-factor code."},
           {"mullvad http with code", providerErrorText(MullvadError{MullvadError::Code::http, 500, "OOPS"}),
            "Mullvad returned OOPS (HTTP 500)."},
           {"mullvad http bare", providerErrorText(MullvadError{MullvadError::Code::http, 503, std::nullopt}),
            "Mullvad returned HTTP 503."},
           {"mullvad device limit", providerErrorText(MullvadError{MullvadError::Code::deviceLimitReached}),
            "This account already has the maximum number of devices. Remove one to add this device."},
           {"mullvad gone", providerErrorText(MullvadError{MullvadError::Code::deviceNotFound}),
            "This device is no longer registered with Mullvad. Sign in again to re-register it."},
           {"airvpn api", providerErrorText(AirVPNError{AirVPNError::Code::api, "Unknown account"}),
            "AirVPN returned Unknown account."},
           {"airvpn api bare", providerErrorText(AirVPNError{AirVPNError::Code::api}), "AirVPN returned an error."},
           {"airvpn http", providerErrorText(AirVPNError{AirVPNError::Code::http, {}, 418}), "AirVPN returned HTTP 418."},
           {"panel http", providerErrorText(PanelError{PanelError::Code::http, {}, 404}), "The panel returned HTTP 404."},
           {"panel network", providerErrorText(PanelError{PanelError::Code::network, "refused", 0}),
            "Couldn't reach the panel: refused"},
           {"astrill server bare", providerErrorText(ProvisioningError::server(std::nullopt, std::nullopt)),
            "The server rejected the request."},
           {"astrill server code", providerErrorText(ProvisioningError::server("E1", std::nullopt)),
            "The server rejected the request. (error E1)"},
           {"astrill server message", providerErrorText(ProvisioningError::server(std::nullopt, "Bad")), "Bad"},
           {"astrill server empty code", providerErrorText(ProvisioningError::server("", "Bad")), "Bad (error )"},
           {"astrill http", providerErrorText(ProvisioningError::http(404)), "The server returned an error (HTTP 404)."},
           {"astrill not configured", providerErrorText(ProvisioningError(ProvisioningError::Kind::notConfigured)),
            "not configured"},
           {"auth rejected", providerErrorText(ServerAuthError::rejected(7)), "WireGuard auth rejected (status 7)"},
           {"auth parameters", providerErrorText(ServerAuthError::invalidParameters("client public key must be 32 bytes")),
            "WireGuard auth: client public key must be 32 bytes"},
           {"auth timed out", providerErrorText(ServerAuthError(ServerAuthError::Kind::timedOut)),
            "Timed out waiting for auth reply"},
       }) {
    EXPECT_EQ(c.text, QString::fromUtf8(c.expected)) << c.name;
  }
}

}  // namespace
}  // namespace vindle::app
