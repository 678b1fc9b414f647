#include "app_models/shell/transport_texts.h"

#include <gtest/gtest.h>

#include "app_models/profiles/config_finding_texts.h"
#include "testing/transport_failure_cases.h"

namespace vindle::app {
namespace {

// A failed request or download in the words every screen shows: every code
// and cause has its row, with its data in place.
TEST(TransportTexts, EveryKindInWords) {
  const auto cases = ::vindle::testing::transportFailureCases();
  EXPECT_EQ(::vindle::testing::transportFailuresWithoutRow(cases), std::vector<std::string>{});
  for (const auto& c : cases) {
    EXPECT_EQ(fetchErrorText(c.error), QString::fromUtf8(c.words)) << c.name;
    if (c.error.http) EXPECT_EQ(httpErrorText(*c.error.http), QString::fromUtf8(c.words)) << c.name;
    // Kept as text (a provider's lastError) and read back, it reads the same.
    EXPECT_EQ(transportText(c.error.stored()), QString::fromUtf8(c.words)) << c.name;
    EXPECT_EQ(storedFindingText(c.error.stored()), QString::fromUtf8(c.words)) << c.name;
  }
}

// What an older build stored (its sentence, or a transport's own words) is
// shown as it stands; a line that ends in a kept failure has it in words.
TEST(TransportTexts, AnOlderStoredSentenceShowsAsItStands) {
  for (const char* old : {"The request timed out.", "The address of intranet.example is not allowed.",
                          "Connection refused", "error-kind:http:{\"code\":\"later\"}"}) {
    EXPECT_EQ(transportText(old), QString::fromUtf8(old));
    EXPECT_EQ(storedFindingText(old), QString::fromUtf8(old));
  }
  const std::string timedOut = net::HttpError{net::HttpErrorCode::timedOut}.stored();
  const QStringList kept{QString::fromStdString("https://s.example/a.js: " + timedOut),
                         QStringLiteral("https://s.example/b.js: HTTP 404")};
  const QStringList shown{QStringLiteral("https://s.example/a.js: The request timed out."),
                          QStringLiteral("https://s.example/b.js: HTTP 404")};
  EXPECT_EQ(withTransportTexts(kept), shown);
}

}  // namespace
}  // namespace vindle::app
