#include "app_models/settings/backup_texts.h"

#include <gtest/gtest.h>

namespace vindle::app {
namespace {

using BackupError = storage::BackupService::BackupError;

TEST(BackupTexts, EveryKindInWords) {
  const struct {
    BackupError error;
    const char* words;
  } cases[] = {
      {BackupError::unsupportedVersion(7),
       "This backup was made by a newer version of Vindle Proxy (format 7). Update the app and try again."},
      {BackupError::empty(), "This backup does not contain any servers."},
  };
  for (const auto& c : cases) EXPECT_EQ(backupErrorText(c.error), QString::fromUtf8(c.words)) << c.error.what();
  EXPECT_EQ(std::size(cases), static_cast<size_t>(BackupError::Kind::empty) + 1);
}

}  // namespace
}  // namespace vindle::app
