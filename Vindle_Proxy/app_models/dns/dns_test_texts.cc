#include "app_models/dns/dns_test_texts.h"

#include <QCoreApplication>

#include "app_models/shell/transport_texts.h"

namespace vindle::app {

namespace {

struct DnsTestTexts {
  Q_DECLARE_TR_FUNCTIONS(DnsTestTexts)
};

}  // namespace

QString dnsTestErrorText(const dns::DNSTestError& error) {
  using K = dns::DNSTestError::Kind;
  switch (error.kind) {
    case K::invalidServer: return DnsTestTexts::tr("Invalid server format");
    case K::unrecognisedAddress: return DnsTestTexts::tr("Unrecognised resolver address");
    case K::timedOut: return DnsTestTexts::tr("Timed out");
    case K::noRecords: return DnsTestTexts::tr("No records returned");
    case K::failed: break;
  }
  // The upstream client's own description, as it came.
  return QString::fromStdString(error.detail);
}

QString catalogueRefreshErrorText(const dns::CatalogueRefreshError& error) {
  using K = dns::CatalogueRefreshError::Kind;
  switch (error.kind) {
    case K::downloadFailed: return DnsTestTexts::tr("Provider list download failed.");
    case K::incomplete:
      return DnsTestTexts::tr("Downloaded list looked incomplete \u2014 keeping the existing providers.");
    case K::transport: break;
  }
  return transportText(error.detail);
}

}  // namespace vindle::app
