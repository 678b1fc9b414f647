// The script library screens over the real library folder and the sandboxed
// worker: file names, links, runs and a run stopped at its time-out.

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/routing/script_editor_page.h"
#include "app/routing/script_library_page.h"
#include "app/routing/script_library_services.h"
#include "storage/settings_store.h"

namespace vindle::app {
namespace {

namespace fs = std::filesystem;

struct Library {
  QTemporaryDir dir;
  fs::path store() const { return fs::path(dir.path().toStdString()); }
  fs::path scripts() const { return store() / "Scripts"; }
  LibraryScriptFiles files{[this] { return std::optional<fs::path>(store()); }};
};

std::string contentsOf(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ScriptLibraryPages, NewScriptsAreStoredUnderTheLibrarysNames) {
  struct Case {
    const char* typed;
    const char* stored;
  };
  const Case cases[] = {{"a", "a.js"}, {"notes.txt", "notes.txt.js"}, {"../x.js", "x.js"}, {"A.JS", "A.JS"}};
  Library library;
  ScriptLibraryPage page(library.files, nullptr);
  for (const auto& c : cases) {
    ScriptEditorPage* editor = page.openNew();
    auto* name = editor->findChild<QLineEdit*>(QStringLiteral("scriptFileName"));
    ASSERT_TRUE(name && name->isEnabled());
    name->clear();
    QTest::keyClicks(name, QString::fromUtf8(c.typed));
    editor->findChild<QPlainTextEdit*>(QStringLiteral("scriptCode"))->setPlainText(QStringLiteral("$done({});"));
    editor->findChild<QPushButton*>(QStringLiteral("saveScript"))->click();
    EXPECT_EQ(contentsOf(library.scripts() / c.stored), "$done({});") << c.typed;
  }
  // Nothing lands beside the folder.
  EXPECT_FALSE(fs::exists(library.store() / "x.js"));
  std::vector<QString> names;
  for (const auto& entry : page.model().scripts()) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<QString>{"a.js", "A.JS", "notes.txt.js", "x.js"}));
}

TEST(ScriptLibraryPages, ALinkInTheFolderIsNotFollowed) {
  Library library;
  fs::create_directories(library.scripts());
  std::ofstream(library.store() / "secret.txt") << "secret";
  fs::create_symlink(library.store() / "secret.txt", library.scripts() / "evil.js");
  ScriptLibraryPage page(library.files, nullptr);
  EXPECT_TRUE(page.model().scripts().empty());
  // Opened by its name anyway: nothing is read through it, and a save
  // replaces the link rather than writing where it points.
  ScriptEditorPage* editor = page.open(QStringLiteral("evil.js"));
  EXPECT_TRUE(editor->findChild<QPlainTextEdit*>(QStringLiteral("scriptCode"))->toPlainText().isEmpty());
  editor->findChild<QPlainTextEdit*>(QStringLiteral("scriptCode"))->setPlainText(QStringLiteral("// mine"));
  editor->findChild<QPushButton*>(QStringLiteral("saveScript"))->click();
  EXPECT_EQ(contentsOf(library.store() / "secret.txt"), "secret");
  EXPECT_FALSE(fs::is_symlink(library.scripts() / "evil.js"));
}

TEST(ScriptLibraryPages, ARunGoesThroughTheWorkerAndALoopIsStoppedAtItsTimeOut) {
  Library library;
  QTemporaryDir settingsFolder;
  const fs::path settingsPath(settingsFolder.path().toStdString());
  storage::AppGroupStore settings("group.test", settingsPath, settingsPath / "preferences.plist");
  WorkerScriptRuns runs(settings, {fs::path(VINDLE_SCRIPTD), 2, false});
  ScriptLibraryPage page(library.files, &runs);
  ScriptEditorPage* editor = page.openNew();
  auto* code = editor->findChild<QPlainTextEdit*>(QStringLiteral("scriptCode"));
  auto* run = editor->findChild<QPushButton*>(QStringLiteral("runScript"));
  auto* status = editor->findChild<QLabel*>(QStringLiteral("scriptRunStatus"));
  auto* output = editor->findChild<QPlainTextEdit*>(QStringLiteral("scriptOutput"));
  ASSERT_TRUE(code && run && status && output);

  code->setPlainText(QStringLiteral("console.log('hello from ' + $request.url);\n"
                                    "$done({ headers: { 'X-Seen': 'yes' } });"));
  run->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return editor->model().runState() != ScriptEditorModel::RunState::running; },
                              120000));
  EXPECT_EQ(status->text(), QStringLiteral("Finished."));
  EXPECT_TRUE(output->toPlainText().contains(QStringLiteral("hello from https://example.com/")))
      << output->toPlainText().toStdString();
  EXPECT_TRUE(output->toPlainText().contains(QStringLiteral("X-Seen"))) << output->toPlainText().toStdString();

  code->setPlainText(QStringLiteral("while (true) {}"));
  run->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return editor->model().runState() != ScriptEditorModel::RunState::running; },
                              120000));
  EXPECT_EQ(editor->model().runState(), ScriptEditorModel::RunState::timedOut);
  EXPECT_EQ(status->text(), QStringLiteral("Stopped after 2 seconds: the script did not finish in time."));
  // Running stores nothing.
  EXPECT_TRUE(page.model().scripts().empty());
}

}  // namespace
}  // namespace vindle::app
