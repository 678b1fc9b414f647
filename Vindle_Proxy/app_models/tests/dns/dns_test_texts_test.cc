#include <gtest/gtest.h>

#include <vector>

#include "app_models/dns/dns_test_texts.h"

namespace vindle::app {
namespace {

using DnsTestKind = dns::DNSTestError::Kind;

TEST(DnsTestTexts, EachKindInWords) {
  struct Case {
    DnsTestKind kind;
    const char* detail;
    const char* expected;
  };
  for (const auto& c : std::vector<Case>{
           {DnsTestKind::invalidServer, "", "Invalid server format"},
           {DnsTestKind::unrecognisedAddress, "", "Unrecognised resolver address"},
           {DnsTestKind::timedOut, "", "Timed out"},
           {DnsTestKind::noRecords, "", "No records returned"},
           // The upstream client's own description, as it came.
           {DnsTestKind::failed, "DoH HTTP 502", "DoH HTTP 502"},
       }) {
    EXPECT_EQ(dnsTestErrorText({c.kind, c.detail}), QString::fromUtf8(c.expected)) << static_cast<int>(c.kind);
  }
}

}  // namespace
}  // namespace vindle::app
