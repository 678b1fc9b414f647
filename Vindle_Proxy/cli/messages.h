#pragma once

// The command line's words for the failures Core reports as kinds with their
// data. One place for every verb; the desktop program words the same kinds
// in its own models.

#include <ostream>
#include <string>
#include <string_view>

#include "astrill/provisioning_error.h"
#include "dns/dns_test_error.h"
#include "dns/resolver_catalogue.h"
#include "geoip/geoip_reader.h"
#include "links/uri_parser_error.h"
#include "net/http_client.h"
#include "net/subscription_networking.h"
#include "geoip/geoip_updater.h"
#include "profiles/import_error.h"
#include "providers/airvpn_client.h"
#include "providers/ivpn_client.h"
#include "providers/mullvad_client.h"
#include "providers/panel_client.h"
#include "rewrites/module_import.h"
#include "rewrites/override_module.h"
#include "rewrites/rewrite_subscriptions.h"
#include "rules/list_update_error.h"
#include "storage/server_repository.h"
#include "storage/shared_directory_problem.h"
#include "subscriptions/subscription_manager.h"

namespace vindle::cli {

std::string message(const providers::MullvadError& error);
std::string message(const providers::IVPNError& error);
std::string message(const providers::AirVPNError& error);
std::string message(const providers::PanelError& error);
std::string message(const astrill::ProvisioningError& error);
std::string message(const astrill::ServerAuthError& error);
std::string message(const geoip::UpdateError& error);
std::string message(const geoip::GeoIPError& error);
std::string message(const rewrites::SubscribeError& error);
std::string message(const rewrites::OverrideParseError& error);
std::string message(const rewrites::ModuleInstalled& installed);
std::string message(const rewrites::ModuleRefusal& refusal);
// What a rewrite subscription added ("list: 2 rewrites, 1 script, 0 hosts").
std::string summary(const rewrites::RewriteReport& report);
std::string message(const profiles::ImportError& error);
std::string message(const ClashParseError& error);
// Why the link reader refuses a scheme, said of its display name.
std::string message(SchemeRefusal refusal, const std::string& name);
// A share link that could not be read, and what to do about it.
std::string message(const URIParserError& error);
std::string recovery(const URIParserError& error);
std::string message(const subscriptions::SubscriptionError& error);
// An import's progress line: "Resolving providers 2 of 5…" names the one loading.
std::string progressLine(const subscriptions::ImportStage& stage);
std::string message(const storage::ServerStoreError& error);
// Why nothing can be kept in the shared directory, and what makes it usable.
std::string message(const storage::SharedDirectoryProblem& problem);
// A resolver test that gave no addresses (the "error" of `dns test`).
std::string message(const dns::DNSTestError& error);
std::string message(const dns::CatalogueRefreshError& error);
// A rule list not updated ("HTTP status 404"), and a regional service's list
// not updated, worded with the service's name ("Empty response for Telegram.").
std::string message(const rules::ListUpdateError& error);
std::string regionalMessage(const std::string& service, const rules::ListUpdateError& error);
// A profile's stored lastError: its kind in words, or the text an older
// build stored, as it stands.
std::string storedErrorMessage(const std::string& stored);
// A finding of the profile reader, and one kept as text (why a list gave no
// servers, a provider's lastError): its kind in words, a download's failure
// in words, or an older build's sentence as it stands.
std::string message(const ConfigDiagnostic& finding);
std::string storedFindingMessage(const std::string& stored);

// A settings change the settings file did not take: "<what> could not be
// written to the settings file <path>", and the whole line of a verb that
// changed nothing for it ("vindleproxy <verb>: ...; nothing was changed").
std::string settingsNotWritten(std::string_view what);
void saySettingsNotWritten(std::ostream& err, std::string_view verb, std::string_view what);

// A request or download that failed (cli/messages_transport.cc).
std::string message(const net::HttpError& error);
std::string message(const net::FetchError& error);
// A failure kept as text (a provider's lastError, a list's last error): the
// kind it holds in words, or the text as it stands (the words an older build
// stored, or a transport's own description).
std::string transportMessage(std::string_view stored);
// A text whose lines may end in a failure kept as text ("  not downloaded:
// <address>: <failure>"), each with its failure in words.
std::string withTransportMessages(std::string_view text);

// A failed vendor call: the vendor's failure in words, or the transport's.
template <class Outcome>
std::string outcomeMessage(const Outcome& outcome) {
  if (auto* e = outcome.error()) return message(*e);
  if (auto* t = outcome.transport()) return message(*t);
  return {};
}

}  // namespace vindle::cli
