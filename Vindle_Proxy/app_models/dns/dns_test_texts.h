#pragma once

// The words for a resolver test that gave no addresses, and for a refresh of
// the resolver catalogue that kept the existing list: Core reports the kind
// with its data; the DNS screens show this text.

#include <QString>

#include "dns/dns_test_error.h"
#include "dns/resolver_catalogue.h"

namespace vindle::app {

QString dnsTestErrorText(const dns::DNSTestError& error);
QString catalogueRefreshErrorText(const dns::CatalogueRefreshError& error);

}  // namespace vindle::app
