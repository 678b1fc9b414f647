#include "app_models/shell/shared_directory_texts.h"

#include <gtest/gtest.h>

#include "app_models/profiles/profile_import_texts.h"
#include "testing/shared_directory_cases.h"

namespace vindle::app {
namespace {

using Problem = storage::SharedDirectoryProblem;

// Why nothing can be stored, in the words the storage alert and the store
// screens show: every kind has its row, with its data in place.
TEST(SharedDirectoryTexts, EveryKindInWords) {
  const auto cases = testing::sharedDirectoryCases();
  for (int i = 0; !Problem::kindName(static_cast<Problem::Kind>(i)).empty(); ++i) {
    bool hasRow = false;
    for (const auto& c : cases) hasRow = hasRow || c.problem.kind == static_cast<Problem::Kind>(i);
    EXPECT_TRUE(hasRow) << "no row for " << Problem::kindName(static_cast<Problem::Kind>(i));
  }
  for (const auto& c : cases) EXPECT_EQ(sharedDirectoryText(c.problem), QString::fromUtf8(c.words)) << c.name;
}

// A store write that failed names the directory's problem: first for the
// server store, after what was not written for the profile store; kept in a
// profile's lastError and read back, it reads the same.
TEST(SharedDirectoryTexts, AStoreWriteNamesTheProblem) {
  using Kind = profiles::ImportError::Kind;
  const auto cases = testing::sharedDirectoryCases();
  const Problem& problem = cases.front().problem;
  const QString words = QString::fromUtf8(cases.front().words);
  const profiles::ImportError list{Kind::serverListNotWritten, {}, problem};
  const profiles::ImportError profiles{Kind::profileListNotWritten, {}, problem};
  EXPECT_EQ(importErrorText(list), words);
  EXPECT_EQ(importErrorText(profiles), QStringLiteral("the list of profiles could not be written: ") + words);
  EXPECT_EQ(storedImportErrorText(profiles.stored()), importErrorText(profiles));
}

}  // namespace
}  // namespace vindle::app
