#pragma once

// The words for what the vendor accounts report. Core returns each failure as
// a kind with its data; these turn them into text for the person, through
// tr(). One place for every provider screen.

#include <QString>

#include "astrill/provisioning_error.h"
#include "providers/airvpn_client.h"
#include "providers/ivpn_client.h"
#include "providers/mullvad_client.h"
#include "providers/panel_client.h"
#include "app_models/shell/transport_texts.h"

namespace vindle::app {

QString providerErrorText(const providers::MullvadError& error);
QString providerErrorText(const providers::IVPNError& error);
QString providerErrorText(const providers::AirVPNError& error);
QString providerErrorText(const providers::PanelError& error);
QString providerErrorText(const astrill::ProvisioningError& error);
QString providerErrorText(const astrill::ServerAuthError& error);

// A failed vendor call: the vendor's failure in words, or the transport's.
template <class Outcome>
QString outcomeText(const Outcome& outcome) {
  if (auto* e = outcome.error()) return providerErrorText(*e);
  if (auto* t = outcome.transport()) return fetchErrorText(*t);
  return {};
}

}  // namespace vindle::app
