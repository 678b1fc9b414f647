#include "profiles/import_error.h"

#include <gtest/gtest.h>

#include "clash/clash_parser.h"
#include "profiles/profile_store.h"
#include "storage/server_repository.h"

namespace vindle::profiles {
namespace {

using Kind = ImportError::Kind;

TEST(ImportError, StoredFormReadsBack) {
  const struct {
    const char* name;
    ImportError error;
    const char* stored;
  } cases[] = {
      {"a kind alone", {Kind::invalidResponse, {}}, "error-kind:invalidResponse"},
      {"a kind with its data", {Kind::noServersFound, "This server link has no valid address."},
       "error-kind:noServersFound:This server link has no valid address."},
      {"data holding the separator", {Kind::notYAML, "line 3: expected ':' here"}, "error-kind:notYAML:line 3: expected ':' here"},
      {"a description stays as it came", ImportError::described("Connection refused"), "Connection refused"},
      {"the shared directory's problem", {Kind::credentialsRefused, "the shared directory is not yours"},
       "error-kind:credentialsRefused:the shared directory is not yours"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.stored(), c.stored) << c.name;
    EXPECT_EQ(ImportError::fromStored(c.stored), c.error) << c.name;
  }
}

// A store write kept with the shared directory's problem reads back as that
// kind with its data; a problem that does not read back stays as its text.
TEST(ImportError, TheSharedDirectorysProblemIsKeptAsItsKind) {
  storage::SharedDirectoryProblem problem{.kind = storage::SharedDirectoryProblem::Kind::notAMember,
                                          .directory = "/var/lib/vindleproxy",
                                          .user = "alice",
                                          .owner = "root",
                                          .group = "vindleproxy",
                                          .mode = 02770,
                                          .error = 13};
  const ImportError written{Kind::resolvedNotWritten, {}, problem};
  const std::string stored = written.stored();
  EXPECT_TRUE(stored.starts_with("error-kind:resolvedNotWritten:shared-directory:{")) << stored;
  EXPECT_EQ(ImportError::fromStored(stored), written);
  EXPECT_NE(written.logLine().find("notAMember"), std::string::npos) << written.logLine();

  for (const std::string text : {"error-kind:resolvedNotWritten:shared-directory:{\"kind\":\"notAMem",
                                 "error-kind:resolvedNotWritten:shared-directory:{\"kind\":\"later\",\"directory\":\"/x\"}"}) {
    const ImportError read = ImportError::fromStored(text);
    EXPECT_EQ(read.kind, Kind::resolvedNotWritten) << text;
    EXPECT_FALSE(read.sharedDirectory) << text;
    EXPECT_EQ(read.detail, text.substr(text.find("shared-directory:"))) << text;
  }
}

TEST(ImportError, WhatAnOlderBuildStoredIsADescription) {
  // Older builds kept the English sentence itself; a name that is no kind
  // (from a newer build, or a person's own text) reads the same way.
  for (const char* text : {"Subscription response is invalid.", "The file is empty.", "error-kind:",
                           "error-kind:somethingNew:detail", "error-kind:described", ""}) {
    EXPECT_EQ(ImportError::fromStored(text), ImportError::described(text)) << text;
  }
}

TEST(ImportError, KindsOfReadersAndStores) {
  EXPECT_EQ(ImportError::of(ClashParseError{ClashParseError::Kind::empty, {}}), (ImportError{Kind::documentEmpty, {}}));
  EXPECT_EQ(ImportError::of(ClashParseError{ClashParseError::Kind::notAMapping, {}}),
            (ImportError{Kind::notAClashDocument, {}}));
  EXPECT_EQ(ImportError::of(ClashParseError{ClashParseError::Kind::notYAML, "bad indent"}),
            (ImportError{Kind::notYAML, "bad indent"}));
  // Exceptions carry their kind through a catch of std::exception.
  const ImportRefused refused({Kind::notAProfile, {}});
  EXPECT_EQ(ImportError::of(static_cast<const std::exception&>(refused)), (ImportError{Kind::notAProfile, {}}));
  const StoreWriteError store(ImportError{Kind::serverListNotWritten, {}});
  EXPECT_EQ(ImportError::of(static_cast<const std::exception&>(store)).kind, Kind::serverListNotWritten);
  const storage::ServerStoreError servers(storage::ServerStoreError::Kind::credentialsRefused);
  EXPECT_EQ(ImportError::of(static_cast<const std::exception&>(servers)).kind, Kind::credentialsRefused);
  const StoreWriteError worded("the active profile could not be written");
  EXPECT_EQ(ImportError::of(static_cast<const std::exception&>(worded)),
            ImportError::described("the active profile could not be written"));
}

}  // namespace
}  // namespace vindle::profiles
