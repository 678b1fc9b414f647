#include <gtest/gtest.h>

#include <vector>

#include "app_models/profiles/link_texts.h"

namespace vindle::app {
namespace {

using ErrorKind = DeepLinkImportError::Kind;

TEST(LinkTexts, EveryImportRefusalHasText) {
  for (int i = 0; i <= static_cast<int>(ErrorKind::subscriptionRequiresHTTP); ++i)
    EXPECT_FALSE(deepLinkImportErrorText({static_cast<ErrorKind>(i), "x"}).isEmpty()) << i;
}

TEST(LinkTexts, ImportRefusals) {
  struct Case {
    DeepLinkImportError error;
    const char* text;
  };
  for (const auto& c : std::vector<Case>{
           {{ErrorKind::unsupportedScheme, "ftp"}, "Vindle Proxy can\u2019t import from \u201C" "ftp://\u201D links."},
           {{ErrorKind::unknownType, "feed"}, "This import link asks for an unknown type \u201C" "feed\u201D."},
           {{ErrorKind::missingURL, {}}, "This import link doesn\u2019t include a \u201Curl\u201D to import."},
           {{ErrorKind::malformedURL, {}}, "The address in this import link isn\u2019t a valid URL."},
           {{ErrorKind::subscriptionRequiresHTTP, {}}, "A subscription must be an http:// or https:// address."},
       }) {
    EXPECT_EQ(deepLinkImportErrorText(c.error), QString::fromUtf8(c.text)) << int(c.error.kind);
  }
}

}  // namespace
}  // namespace vindle::app
