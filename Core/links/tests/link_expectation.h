#pragma once

// Table rows for the share-link tests: a link in, and either every field the
// record must hold (as compact JSON of the stored form, without the id and the
// always-written defaults) or the error it must raise ("kind" or
// "kind:payload", "unsupportedProtocol:name|refusal").

#include <gtest/gtest.h>

#include <string>

#include "links/uri_parser.h"
#include "support/json.h"

namespace vindle::testing {

struct LinkCase {
  const char* name;
  const char* link;
  const char* fields;  // nullptr when the link must fail
  const char* error;   // nullptr when the link must parse
};

inline std::string caseName(const ::testing::TestParamInfo<LinkCase>& info) { return info.param.name; }

// The stored JSON form of a record with the id and the default-valued always
// written keys removed, keys sorted: what is left is every field the parser set.
inline std::string setFields(const ProxyServer& server) {
  Json json = server.toJSON();
  json.erase("id");
  if (json.value("oneTimeAuth", true) == false) json.erase("oneTimeAuth");
  if (json.value("allowInsecure", true) == false) json.erase("allowInsecure");
  if (json.value("plugin", std::string()) == "None") json.erase("plugin");
  return writeJSON(json, {.sortedKeys = true});
}

inline std::string errorText(const URIParserError& error) {
  std::string text = URIParserError::kindName(error.kind());
  if (!error.first().empty() || error.kind() == URIParserError::Kind::unsupportedScheme) text += ":" + error.first();
  if (auto refusal = error.refusal()) text += "|" + std::string(schemeRefusalName(*refusal));
  if (!error.storedReason().empty()) text += "|" + error.storedReason();
  return text;
}

// Runs `read` on the row's link and checks the outcome.
template <typename Read>
void expectLinkCase(const LinkCase& c, Read read) {
  SCOPED_TRACE(c.link);
  try {
    ProxyServer server = read(c.link);
    ASSERT_EQ(c.error, nullptr) << "parsed, but expected " << c.error << ": " << setFields(server);
    auto expected = parseJSON(c.fields);
    ASSERT_TRUE(expected) << "bad expectation JSON: " << c.fields;
    EXPECT_EQ(setFields(server), writeJSON(*expected, {.sortedKeys = true}));
    EXPECT_FALSE(server.id.isNil());
  } catch (const URIParserError& error) {
    ASSERT_NE(c.error, nullptr) << "failed with " << errorText(error);
    EXPECT_EQ(errorText(error), c.error);
  }
}

inline ProxyServer parseLink(const char* link) { return URIParser::parse(link); }

class LinkTable : public ::testing::TestWithParam<LinkCase> {};

}  // namespace vindle::testing

// One table of links through the share-link parser: `Suite.Test/<row name>`
// for every row of `cases`.
#define VINDLE_LINK_TABLE(Suite, Test, cases)                                                     \
  class Suite : public ::vindle::testing::LinkTable {};                                           \
  TEST_P(Suite, Test) { ::vindle::testing::expectLinkCase(GetParam(), ::vindle::testing::parseLink); } \
  INSTANTIATE_TEST_SUITE_P(Links, Suite, ::testing::ValuesIn(cases), ::vindle::testing::caseName)
