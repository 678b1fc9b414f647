#include <gtest/gtest.h>

#include <QStringList>

#include <string>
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

TEST(LinkTexts, ShareLinkRefusals) {
  const std::string recopy = "Re-copy the link from its source and try again.";
  const std::string askProvider = "Ask your provider for a complete link, or enter the details manually.";
  const std::string pickAnother = "Pick a server that uses a supported protocol, or add it manually.";
  struct Case {
    URIParserError error;
    std::string text;
    std::string recovery;
  };
  for (const auto& c : std::vector<Case>{
           {URIParserError::unsupportedScheme("sub"), "Unrecognized link type \u201Csub\u201D.",
            "Double-check you copied the whole link, or add this server manually."},
           {URIParserError::unsupportedProtocol("TrustTunnel", SchemeRefusal::unsupportedYet),
            "TrustTunnel isn't supported. TrustTunnel isn't supported yet.", pickAnother},
           {URIParserError::unsupportedProtocol("FOO", SchemeRefusal::unrecognized),
            "FOO isn't supported. Vindle Proxy doesn't recognize this link type.", pickAnother},
           // A list's finding that an older build kept with its reason in words.
           {*URIParserError::ofFinding({.kind = ConfigDiagnostic::Kind::shareLinkRefused,
                                        .name = "TrustTunnel",
                                        .value = "unsupportedProtocol",
                                        .other = "TrustTunnel isn't supported yet."}),
            "TrustTunnel isn't supported. TrustTunnel isn't supported yet.", pickAnother},
           {URIParserError::invalidFormat("detail"), "This server link is incomplete or malformed.", recopy},
           {URIParserError::missingRequiredField("psk"), "This server link is missing its pre-shared key.", askProvider},
           {URIParserError::missingRequiredField("privateKey"), "This server link is missing its private key.", askProvider},
           {URIParserError::missingRequiredField("uuid"), "This server link is missing its user ID.", askProvider},
           {URIParserError::missingRequiredField("publickey"), "This server link is missing its peer public key.",
            askProvider},
           {URIParserError::missingRequiredField("id"), "This server link is missing its id.", askProvider},
           {URIParserError::emptyInput(), "This doesn't look like a server link.",
            "Scan or paste a link that starts with a protocol like ss://, vmess://, or vless://."},
           {URIParserError::invalidBase64(), "This server link is corrupted (invalid encoding).", recopy},
           {URIParserError::invalidJSON(), "This server link contains invalid data.", recopy},
           {URIParserError::invalidHost(), "This server link has no valid address.", askProvider},
           {URIParserError::invalidPort(), "This server link has no valid port.", askProvider},
       }) {
    EXPECT_EQ(shareLinkErrorText(c.error), QString::fromStdString(c.text)) << c.text;
    EXPECT_EQ(shareLinkRecoveryText(c.error), QString::fromStdString(c.recovery)) << c.text;
    // The finding a list's refused line leaves reads the same in English.
    EXPECT_EQ(c.error.what(), c.text);
  }
}

TEST(LinkTexts, EveryRefusedSchemeHasText) {
  QStringList seen;
  for (SchemeRefusal refusal : kSchemeRefusals) {
    const QString text = schemeRefusalText(refusal, QStringLiteral("Name"));
    EXPECT_FALSE(text.isEmpty()) << schemeRefusalName(refusal);
    EXPECT_FALSE(seen.contains(text)) << schemeRefusalName(refusal);
    seen << text;
  }
}

}  // namespace
}  // namespace vindle::app
