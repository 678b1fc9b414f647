#include "certs/root_profile.h"

#include <gtest/gtest.h>

#include "cert_test_support.h"
#include "storage/property_list.h"
#include "support/uuid.h"

namespace vindle::certs {
namespace {

using storage::PlistArray;
using storage::PlistData;
using storage::PlistDict;

std::string text(const PlistDict& d, const std::string& key) {
  auto it = d.find(key);
  const std::string* s = it == d.end() ? nullptr : it->second.get<std::string>();
  return s ? *s : std::string();
}

TEST(RootProfileTest, WrapsTheRootCertificateAlone) {
  std::map<std::string, std::string> items;
  CertificateManager manager(std::make_unique<testing::MemoryRootStore>(&items));
  std::string bytes = rootCAMobileConfig(manager, kRootProfileDisplayName);
  EXPECT_EQ(bytes.find("PRIVATE"), std::string::npos);
  auto outer = storage::parsePropertyListDictionary(bytes);
  ASSERT_TRUE(outer);
  EXPECT_EQ(outer->size(), 6u);
  EXPECT_EQ(text(*outer, "PayloadType"), "Configuration");
  EXPECT_EQ(outer->at("PayloadVersion"), storage::PlistValue(1));
  EXPECT_EQ(text(*outer, "PayloadDisplayName"), "Vindle Proxy Root CA");
  const auto* content = outer->at("PayloadContent").get<PlistArray>();
  ASSERT_TRUE(content);
  ASSERT_EQ(content->size(), 1u);
  const auto* inner = content->front().get<PlistDict>();
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->size(), 7u);
  EXPECT_EQ(text(*inner, "PayloadType"), "com.apple.security.root");
  EXPECT_EQ(inner->at("PayloadVersion"), storage::PlistValue(1));
  EXPECT_EQ(text(*inner, "PayloadDisplayName"), "Vindle Proxy Root CA");
  EXPECT_EQ(text(*inner, "PayloadCertificateFileName"), "rootCA.cer");
  auto der = manager.rootCertificateDER();
  EXPECT_EQ(inner->at("PayloadContent"), storage::PlistValue(PlistData{std::string(der.begin(), der.end())}));

  std::string outerUuid = text(*outer, "PayloadUUID"), innerUuid = text(*inner, "PayloadUUID");
  EXPECT_NE(outerUuid, innerUuid);
  for (const auto& uuid : {outerUuid, innerUuid}) {
    EXPECT_TRUE(Uuid::parse(uuid));
    EXPECT_EQ(uuid, Uuid::parse(uuid)->string()) << "upper case";
  }
  EXPECT_EQ(text(*outer, "PayloadIdentifier"), "com.tassowe.vindleproxy.mobileconfig." + outerUuid);
  EXPECT_EQ(text(*inner, "PayloadIdentifier"), "com.tassowe.vindleproxy.rootca." + innerUuid);
  EXPECT_TRUE(text(*inner, "PayloadIdentifier").ends_with(innerUuid));

  // A second profile differs only in its UUIDs.
  auto again = storage::parsePropertyListDictionary(rootCAMobileConfig(manager, "Mine"));
  ASSERT_TRUE(again);
  EXPECT_NE(text(*again, "PayloadUUID"), outerUuid);
  EXPECT_EQ(text(*again, "PayloadDisplayName"), "Mine");
}

}  // namespace
}  // namespace vindle::certs
