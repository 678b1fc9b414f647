#pragma once

// The words for a resolver test that gave no addresses: Core reports the
// kind with its data; the DNS screens show this text.

#include <QString>

#include "dns/dns_test_error.h"

namespace vindle::app {

QString dnsTestErrorText(const dns::DNSTestError& error);

}  // namespace vindle::app
