// Where the open and save dialogs start.

#include "app_models/platform/file_dialog_folders.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app_models/testing/fakes.h"

namespace vindle::app {
namespace {

TEST(FileDialogFolders, StartAtHomeThenWhereTheLastChoiceWas) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString home = root.filePath(QStringLiteral("home"));
  const QString downloads = root.filePath(QStringLiteral("home/Downloads"));
  const QString deep = root.filePath(QStringLiteral("home/Downloads/a/b"));
  ASSERT_TRUE(QDir().mkpath(deep));
  testing::MemoryPreferences preferences;
  FileDialogFolders folders(preferences, home);
  struct Step {
    const char* name;
    QString chosen;  // empty: cancelled
    bool isFolder;
    QString start;
  };
  const Step steps[] = {
      {"nothing chosen yet: home, not the root", {}, false, home},
      {"a file: its folder", downloads + QStringLiteral("/profile.yaml"), false, downloads},
      {"cancelled: unchanged", {}, false, downloads},
      {"a folder: itself", deep, true, deep},
  };
  for (const auto& step : steps) {
    folders.chosen(step.chosen, step.isFolder);
    EXPECT_EQ(folders.startFolder(), step.start) << step.name;
  }
  // Remembered across runs: another instance over the same preferences.
  EXPECT_EQ(FileDialogFolders(preferences, home).startFolder(), deep);
  // A folder since removed: its nearest parent that exists.
  ASSERT_TRUE(QDir(root.filePath(QStringLiteral("home/Downloads/a"))).removeRecursively());
  EXPECT_EQ(folders.startFolder(), downloads);
  // Nothing left but the root, or a stored text that is no path: home.
  for (const char* stored : {"/", "relative/path", "/nonexistent-9f2c/x"}) {
    preferences.setString(QString::fromLatin1(FileDialogFolders::kKey), QString::fromLatin1(stored));
    EXPECT_EQ(folders.startFolder(), home) << stored;
  }
}

}  // namespace
}  // namespace vindle::app
