#include <gtest/gtest.h>

#include <vector>

#include "app_models/profiles/profile_import_texts.h"
#include "app_models/settings/sync_texts.h"

namespace vindle::app {
namespace {

using Kind = profiles::ImportError::Kind;
using ReadKind = storage::ICloudStore::ReadError::Kind;

TEST(ProfileImportTexts, EveryKindHasText) {
  for (int i = 0; i <= static_cast<int>(Kind::noProxySection); ++i)
    EXPECT_FALSE(importErrorText({static_cast<Kind>(i), "x"}).isEmpty()) << i;
  for (int i = 0; i <= static_cast<int>(ReadKind::unreadable); ++i)
    EXPECT_FALSE(syncReadErrorText({static_cast<ReadKind>(i), "x"}).isEmpty()) << i;
}

TEST(ProfileImportTexts, KindsWithTheirData) {
  struct Case {
    const char* name;
    QString text;
    const char* expected;
  };
  for (const auto& c : std::vector<Case>{
           {"empty", importErrorText({Kind::documentEmpty, {}}), "The file is empty."},
           {"not yaml", importErrorText({Kind::notYAML, "bad indent at line 3"}),
            "The file is not valid YAML: bad indent at line 3"},
           {"invalid", importErrorText({Kind::invalidResponse, {}}), "Subscription response is invalid."},
           {"no servers", importErrorText({Kind::noServersFound, {}}), "No proxy servers were found in the subscription."},
           {"refused lines", importErrorText({Kind::noServersFound, "This server link has no valid address."}),
            "No proxy servers were found in the subscription. This server link has no valid address."},
           {"a description", importErrorText(profiles::ImportError::described("Connection refused")), "Connection refused"},
           {"the shared directory first", importErrorText({Kind::credentialsNotWritten, "the folder is read-only"}),
            "the folder is read-only"},
           {"list not written", importErrorText({Kind::serverListNotWritten, {}}),
            "the server list could not be written to the shared directory"},
           {"the active profile not written", importErrorText({Kind::activeProfileNotWritten, {}}),
            "the active profile could not be written"},
           {"the profile list, and why", importErrorText({Kind::profileListNotWritten, "the folder is read-only"}),
            "the list of profiles could not be written: the folder is read-only"},
           {"the document not written", importErrorText({Kind::documentNotWritten, "Permission denied"}),
            "the profile document could not be written (Permission denied)"},
           {"no such profile", importErrorText({Kind::noSuchProfile, "6F1A0C3E-5B8D-4E2A-9C7B-1D2E3F4A5B6C"}),
            "no profile with id 6F1A0C3E-5B8D-4E2A-9C7B-1D2E3F4A5B6C"},
           {"resolved form unreadable", importErrorText({Kind::resolvedUnreadable, "Work"}),
            "the resolved servers and rules of Work cannot be read"},
           {"not json", importErrorText({Kind::notJSON, {}}), "This file is not valid JSON."},
           {"no outbounds", importErrorText({Kind::noOutbounds, {}}), "This sing-box file has no outbounds."},
           {"no proxy section", importErrorText({Kind::noProxySection, {}}), "This Surge file has no [Proxy] section."},
           // A profile's lastError: its stored kind, or an older build's sentence as it stands.
           {"a stored kind", storedImportErrorText("error-kind:unrecognizedFormat"),
            "The subscription is not in a format Vindle Proxy understands."},
           {"a stored kind with data", storedImportErrorText("error-kind:notYAML:line 2: tab"),
            "The file is not valid YAML: line 2: tab"},
           {"an older build's text", storedImportErrorText("The server answered 502 Bad Gateway."),
            "The server answered 502 Bad Gateway."},
           {"sync list", syncReadErrorText({ReadKind::configListNotJSON, {}}),
            "The stored configuration list is not valid JSON."},
           {"sync snapshot", syncReadErrorText({ReadKind::unreadable, "configs: not a list"}),
            "The sync snapshot could not be read: configs: not a list"},
       }) {
    EXPECT_EQ(c.text, QString::fromUtf8(c.expected)) << c.name;
  }
}

}  // namespace
}  // namespace vindle::app
