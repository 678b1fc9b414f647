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

TEST(DnsTestTexts, EachCatalogueRefreshKindInWords) {
  using Kind = dns::CatalogueRefreshError::Kind;
  struct Case {
    Kind kind;
    const char* detail;
    const char* expected;
  };
  const std::vector<Case> cases{
      {Kind::transport, "connection refused", "connection refused"},
      {Kind::downloadFailed, "", "Provider list download failed."},
      {Kind::incomplete, "", "Downloaded list looked incomplete \u2014 keeping the existing providers."},
  };
  // One row a kind, in the kinds' order: a kind added without a row fails.
  ASSERT_EQ(cases.size(), static_cast<std::size_t>(Kind::incomplete) + 1);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(static_cast<std::size_t>(c.kind), i);
    EXPECT_EQ(catalogueRefreshErrorText({c.kind, c.detail}), QString::fromUtf8(c.expected)) << static_cast<int>(c.kind);
  }
}

}  // namespace
}  // namespace vindle::app
