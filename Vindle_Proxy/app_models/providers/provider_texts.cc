#include "app_models/providers/provider_texts.h"

#include <QCoreApplication>

namespace vindle::app {

namespace {

struct ProviderTexts {
  Q_DECLARE_TR_FUNCTIONS(ProviderTexts)
};

QString vendorText(const std::string& text) { return QString::fromStdString(text); }

QString deviceLimitWords() {
  return ProviderTexts::tr("This account already has the maximum number of devices. Remove one to add this device.");
}

}  // namespace

QString providerErrorText(const providers::MullvadError& error) {
  using C = providers::MullvadError::Code;
  switch (error.code) {
    case C::http:
      if (error.apiCode) return ProviderTexts::tr("Mullvad returned %1 (HTTP %2).").arg(vendorText(*error.apiCode)).arg(error.status);
      return ProviderTexts::tr("Mullvad returned HTTP %1.").arg(error.status);
    case C::invalidAccount:
      return ProviderTexts::tr("That account number wasn't recognised. It's the 16 digits from your Mullvad account page.");
    case C::deviceLimitReached: return deviceLimitWords();
    case C::unauthorized: return ProviderTexts::tr("Your Mullvad session expired. Sign in again.");
    case C::deviceNotFound:
      return ProviderTexts::tr("This device is no longer registered with Mullvad. Sign in again to re-register it.");
    case C::malformedResponse: return ProviderTexts::tr("Mullvad's response couldn't be read.");
    case C::notConfigured: return ProviderTexts::tr("Mullvad sign-in is not configured on this installation.");
    case C::invalidDeviceID: return ProviderTexts::tr("That isn't a Mullvad device id.");
  }
  return {};
}

QString providerErrorText(const providers::IVPNError& error) {
  using C = providers::IVPNError::Code;
  switch (error.code) {
    case C::captchaRequired: return ProviderTexts::tr("IVPN asked for a captcha before signing in.");
    case C::http:
      if (error.message) return ProviderTexts::tr("IVPN returned %1 (%2).").arg(vendorText(*error.message)).arg(error.status);
      return ProviderTexts::tr("IVPN returned an error (%1).").arg(error.status);
    case C::invalidAccount:
      return ProviderTexts::tr(
          "That account ID wasn't recognised. It looks like i-XXXX-XXXX-XXXX and is on your IVPN account page.");
    case C::invalidPublicKey: return ProviderTexts::tr("IVPN rejected the tunnel key. Try signing in again.");
    case C::accountExpired: return ProviderTexts::tr("This IVPN account has expired. Renew it to connect.");
    case C::deviceLimitReached: return deviceLimitWords();
    case C::twoFactorRequired: return ProviderTexts::tr("Enter your IVPN two-factor code.");
    case C::malformedResponse: return ProviderTexts::tr("IVPN's response couldn't be read.");
    case C::notConfigured: return ProviderTexts::tr("IVPN sign-in is not configured on this installation.");
  }
  return {};
}

QString providerErrorText(const providers::AirVPNError& error) {
  using C = providers::AirVPNError::Code;
  switch (error.code) {
    case C::api:
      if (error.message.empty()) return ProviderTexts::tr("AirVPN returned an error.");
      return ProviderTexts::tr("AirVPN returned %1.").arg(vendorText(error.message));
    case C::http: return ProviderTexts::tr("AirVPN returned HTTP %1.").arg(error.status);
    case C::invalidAPIKey:
      return ProviderTexts::tr(
          "That AirVPN API key was not accepted. Check API access is enabled in Client Area \u2192 API.");
    case C::redirected: return ProviderTexts::tr("AirVPN redirected the request unexpectedly.");
    case C::responseTooLarge: return ProviderTexts::tr("AirVPN returned more data than expected. Try again later.");
    case C::malformedResponse: return ProviderTexts::tr("AirVPN's response couldn't be read.");
    case C::noDevices: return ProviderTexts::tr("No AirVPN devices were found for this account.");
    case C::noServers: return ProviderTexts::tr("AirVPN did not return any healthy WireGuard servers.");
    case C::invalidWireGuardProfile:
      return ProviderTexts::tr("AirVPN returned a WireGuard profile Vindle Proxy couldn't import.");
    case C::notConfigured: return ProviderTexts::tr("AirVPN sign-in is not configured on this installation.");
  }
  return {};
}

QString providerErrorText(const providers::PanelError& error) {
  using C = providers::PanelError::Code;
  switch (error.code) {
    case C::insecureSubscriptionURL:
      return ProviderTexts::tr("The panel returned a subscription link that isn't secure, so it wasn't opened.");
    case C::http: return ProviderTexts::tr("The panel returned HTTP %1.").arg(error.status);
    case C::network: return ProviderTexts::tr("Couldn't reach the panel: %1").arg(transportText(error.text));
    case C::invalidPanelURL:
      return ProviderTexts::tr("That doesn't look like a panel address. It should start with https://");
    case C::invalidCredentials:
      return ProviderTexts::tr("That email and password didn't match an account on this panel.");
    case C::unauthorized: return ProviderTexts::tr("Your panel session expired. Sign in again.");
    case C::malformedResponse: return ProviderTexts::tr("The panel's response couldn't be read.");
    case C::rejectedInput:
      return ProviderTexts::tr(
          "The panel rejected those details. Check the email address, and that the password is at least 8 "
          "characters.");
  }
  return {};
}

QString providerErrorText(const astrill::ProvisioningError& error) {
  using K = astrill::ProvisioningError::Kind;
  switch (error.kind()) {
    case K::http: return ProviderTexts::tr("The server returned an error (HTTP %1).").arg(error.status());
    case K::server: {
      QString text = error.message() && !error.message()->empty() ? vendorText(*error.message())
                                                                   : ProviderTexts::tr("The server rejected the request.");
      if (error.code()) text += ProviderTexts::tr(" (error %1)").arg(vendorText(*error.code()));
      return text;
    }
    case K::insecureEndpoint: return ProviderTexts::tr("The provisioning endpoint must use https.");
    case K::invalidRecipientKey: return ProviderTexts::tr("The server's public key isn't a valid RSA key.");
    case K::sealingFailed: return ProviderTexts::tr("Couldn't encrypt your credentials.");
    case K::unauthorized: return ProviderTexts::tr("The server didn't accept those credentials.");
    case K::timedOut: return ProviderTexts::tr("The server took too long to respond.");
    case K::responseTooLarge: return ProviderTexts::tr("The server's response was too large.");
    case K::invalidResponse: return ProviderTexts::tr("The server's response couldn't be read as a WireGuard profile.");
    case K::notConfigured: return ProviderTexts::tr("not configured");
  }
  return {};
}

QString providerErrorText(const astrill::ServerAuthError& error) {
  using K = astrill::ServerAuthError::Kind;
  switch (error.kind()) {
    case K::invalidParameters: return ProviderTexts::tr("WireGuard auth: %1").arg(vendorText(error.parameterMessage()));
    case K::socket: return ProviderTexts::tr("WireGuard auth: socket error %1").arg(error.value());
    case K::rejected: return ProviderTexts::tr("WireGuard auth rejected (status %1)").arg(error.value());
    case K::sealingFailed: return ProviderTexts::tr("WireGuard auth: could not encrypt the request");
    case K::timedOut: return ProviderTexts::tr("Timed out waiting for auth reply");
    case K::corruptedReply: return ProviderTexts::tr("Auth reply is corrupted");
  }
  return {};
}

}  // namespace vindle::app
