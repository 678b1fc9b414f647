// The script library screens' models: the list, saving, importing and runs.

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app_models/routing/script_library_model.h"

namespace vindle::app {
namespace {

// Files by name as given (the library's naming is the library's own test).
struct FakeFiles final : ScriptFiles {
  std::map<QString, QString> stored;
  std::vector<QString> removed;
  std::vector<ScriptEntry> list() override {
    std::vector<ScriptEntry> out;
    for (const auto& [name, text] : stored) out.push_back({name, text.size(), {}});
    return out;
  }
  std::optional<QString> read(const QString& name) override {
    auto it = stored.find(name);
    if (it == stored.end()) return std::nullopt;
    return it->second;
  }
  QString write(const QString& name, const QString& contents) override {
    stored[name] = contents;
    return name;
  }
  std::set<QString> refused;  // names the folder will not let go
  bool remove(const QString& name) override {
    removed.push_back(name);
    if (refused.count(name)) return false;
    stored.erase(name);
    return true;
  }
};

struct FakeRuns final : ScriptRuns {
  std::vector<std::function<void(ScriptRunResult)>> pending;
  QString lastText;
  void run(const QString&, const QString& contents, std::function<void(ScriptRunResult)> done) override {
    lastText = contents;
    pending.push_back(std::move(done));
  }
  int timeoutSeconds() const override { return 3; }
};

TEST(ScriptLibraryModel, TheTemplateIsTheEightLinesOfANewScript) {
  const QString text = newScriptTemplate();
  EXPECT_EQ(text.size(), 274);
  EXPECT_EQ(text.split(QLatin1Char('\n')).size(), 8);
  EXPECT_FALSE(text.endsWith(QLatin1Char('\n')));
  EXPECT_TRUE(text.contains(QStringLiteral("// headers[\"X-Custom\"] = \"Vindle Proxy\";")));
}

TEST(ScriptLibraryModel, AnEmptyListSaysHowToStartAndDeletingTakesTheRowsShown) {
  FakeFiles files;
  ScriptListModel list(files);
  list.reload();
  EXPECT_TRUE(list.scripts().empty());
  EXPECT_EQ(list.emptyText(), QStringLiteral("No scripts yet. Click + to author one, or import a .js file."));
  files.stored = {{"a.js", "1"}, {"b.js", "22"}, {"c.js", "333"}};
  list.reload();
  QSignalSpy changed(&list, &ScriptListModel::changed);
  EXPECT_FALSE(list.remove({2, 0}));
  EXPECT_EQ(files.removed, (std::vector<QString>{"a.js", "c.js"}));
  ASSERT_EQ(list.scripts().size(), 1u);
  EXPECT_EQ(list.scripts()[0].name, QStringLiteral("b.js"));
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(scriptRowDetail(list.scripts()[0]).left(9), QStringLiteral("2 bytes \u00b7"));
}

TEST(ScriptLibraryModel, AScriptTheFolderWillNotLetGoIsToldAndStaysListed) {
  FakeFiles files;
  files.stored = {{"a.js", "1"}, {"b.js", "22"}};
  files.refused = {"b.js"};
  ScriptListModel list(files);
  list.reload();
  auto problem = list.remove({0, 1});
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->toStdString(), "b.js could not be deleted from the script folder; it is still there.");
  ASSERT_EQ(list.scripts().size(), 1u);
  EXPECT_EQ(list.scripts()[0].name, QStringLiteral("b.js"));
}

TEST(ScriptLibraryModel, SavingNeedsANameAndKeepsAnExistingScriptsName) {
  struct Case {
    const char* name;
    QString typed;
    bool canSave;
  };
  const std::vector<Case> cases = {
      {"a name", "a", true},         {"spaces only", "   ", false}, {"a tab and spaces", " \t ", false},
      {"empty", "", false},          {"padded", "  x.js ", true},   {"a path", "../x.js", true},
  };
  for (const auto& c : cases) {
    FakeFiles files;
    std::unique_ptr<ScriptEditorModel> editor(ScriptEditorModel::forNewScript(files, nullptr));
    editor->setFileName(c.typed);
    EXPECT_EQ(editor->canSave(), c.canSave) << c.name;
    editor->save();
    // The name goes to the library as typed: it makes the file name.
    EXPECT_EQ(files.stored.count(c.typed), c.canSave ? 1u : 0u) << c.name;
  }

  FakeFiles files;
  files.stored = {{"old.js", "let a = 1;"}};
  std::unique_ptr<ScriptEditorModel> editor(ScriptEditorModel::forScript(files, nullptr, QStringLiteral("old.js")));
  EXPECT_EQ(editor->title(), QStringLiteral("old.js"));
  EXPECT_FALSE(editor->nameEditable());
  EXPECT_EQ(editor->contents(), QStringLiteral("let a = 1;"));
  QSignalSpy closed(editor.get(), &ScriptEditorModel::closeRequested);
  editor->setContents(QStringLiteral("let a = 2;"));
  editor->save();
  EXPECT_EQ(files.stored[QStringLiteral("old.js")], QStringLiteral("let a = 2;"));
  EXPECT_EQ(closed.count(), 1);

  std::unique_ptr<ScriptEditorModel> fresh(ScriptEditorModel::forNewScript(files, nullptr));
  EXPECT_EQ(fresh->title(), QStringLiteral("New Script"));
  EXPECT_EQ(fresh->fileName(), QStringLiteral("new-script.js"));
  EXPECT_TRUE(fresh->nameEditable());
  // A script that cannot be read opens empty.
  std::unique_ptr<ScriptEditorModel> missing(ScriptEditorModel::forScript(files, nullptr, QStringLiteral("gone.js")));
  EXPECT_TRUE(missing->contents().isEmpty());
}

TEST(ScriptLibraryModel, ImportTakesReadableTextUnderItsOwnNameAndNoLink) {
  QTemporaryDir dir;
  auto make = [&](const QString& name, const QByteArray& bytes) {
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return dir.filePath(name);
  };
  FakeFiles files;
  ScriptListModel list(files);
  EXPECT_TRUE(list.importFile(make(QStringLiteral("upper.JS"), "$done({});")));
  EXPECT_TRUE(list.importFile(make(QStringLiteral("readme.txt"), "// \xc3\xa9")));
  EXPECT_FALSE(list.importFile(make(QStringLiteral("binary.js"), QByteArray("\xff\xfe\x00", 3))));
  const QString target = make(QStringLiteral("target.js"), "secret");
  ASSERT_TRUE(QFile::link(target, dir.filePath(QStringLiteral("link.js"))));
  EXPECT_FALSE(list.importFile(dir.filePath(QStringLiteral("link.js"))));
  EXPECT_FALSE(list.importFile(dir.filePath(QStringLiteral("absent.js"))));
  std::vector<QString> names;
  for (const auto& [name, text] : files.stored) names.push_back(name);
  EXPECT_EQ(names, (std::vector<QString>{"readme.txt", "upper.JS"}));
  EXPECT_EQ(files.stored[QStringLiteral("readme.txt")], QStringLiteral("// \u00e9"));
}

TEST(ScriptLibraryModel, ARunShowsItsOutputAndSaysWhenItWasStopped) {
  struct Case {
    const char* name;
    ScriptRunResult result;
    ScriptEditorModel::RunState state;
    QString status;
    bool wentWrong;
  };
  ScriptRunResult ok;
  ok.log = {{"hello", false}};
  ok.outcome = "{}";
  ScriptRunResult thrown;
  thrown.log = {{"ReferenceError: nope is not defined", true}};
  ScriptRunResult stopped;
  stopped.timedOut = true;
  ScriptRunResult broken;
  broken.failure = QStringLiteral("no worker");
  const std::vector<Case> cases = {
      {"finished", ok, ScriptEditorModel::RunState::finished, "Finished.", false},
      {"an exception", thrown, ScriptEditorModel::RunState::finished, "Finished with an error.", true},
      {"stopped", stopped, ScriptEditorModel::RunState::timedOut,
       "Stopped after 3 seconds: the script did not finish in time.", true},
      {"no run", broken, ScriptEditorModel::RunState::failed, "The script could not run: no worker", true},
  };
  for (const auto& c : cases) {
    FakeFiles files;
    FakeRuns runs;
    std::unique_ptr<ScriptEditorModel> editor(ScriptEditorModel::forNewScript(files, &runs));
    editor->setContents(QStringLiteral("console.log('hello')"));
    editor->run();
    EXPECT_EQ(editor->runState(), ScriptEditorModel::RunState::running) << c.name;
    EXPECT_FALSE(editor->canRun()) << c.name;
    EXPECT_EQ(runs.lastText, QStringLiteral("console.log('hello')")) << c.name;
    ASSERT_EQ(runs.pending.size(), 1u);
    runs.pending[0](c.result);
    EXPECT_EQ(editor->runState(), c.state) << c.name;
    EXPECT_EQ(editor->runStatus(), c.status) << c.name;
    EXPECT_EQ(editor->runWentWrong(), c.wentWrong) << c.name;
    EXPECT_EQ(editor->output().size(), c.result.log.size()) << c.name;
    EXPECT_TRUE(editor->canRun()) << c.name;
    // Running leaves the files alone.
    EXPECT_TRUE(files.stored.empty()) << c.name;
  }
}

}  // namespace
}  // namespace vindle::app
