// The gallery's pages of the on-demand screen and the script library: the
// list, an empty list and the editor after a run that threw.

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include <cstdio>
#include <map>

#include "app/routing/on_demand_page.h"
#include "app/routing/script_editor_page.h"
#include "app/routing/script_library_page.h"

#include "app/gallery/gallery_pictures.h"

namespace vindle::app {

namespace {

bool write(QWidget& page, const QDir& out, const QString& name, int* rendered) {
  return writePagePicture(page, QSize(560, 760), out, name, rendered);
}

class GalleryOnDemand final : public OnDemandStore {
 public:
  Loaded loaded;
  Loaded load() override { return loaded; }
  bool save(const OnDemandSettings& settings) override {
    loaded.settings = settings;
    return true;
  }
  void apply(bool, const QString&, std::function<void(std::optional<QString>)> done) override { done(std::nullopt); }
};

class GalleryScripts final : public ScriptFiles {
 public:
  std::map<QString, QString> texts;
  std::vector<ScriptEntry> list() override {
    std::vector<ScriptEntry> out;
    const QDateTime when(QDate(2026, 12, 14), QTime(9, 41));
    int day = 0;
    for (const auto& [name, text] : texts) out.push_back({name, text.toUtf8().size(), when.addDays(day++)});
    return out;
  }
  std::optional<QString> read(const QString& name) override {
    auto it = texts.find(name);
    return it == texts.end() ? std::nullopt : std::optional<QString>(it->second);
  }
  QString write(const QString& name, const QString& contents) override {
    texts[name] = contents;
    return name;
  }
  bool remove(const QString& name) override {
    if (refuseRemoval) return false;
    texts.erase(name);
    return true;
  }
  bool refuseRemoval = false;  // a script file that cannot be deleted
};

// A run that threw after printing a line.
class GalleryRuns final : public ScriptRuns {
 public:
  void run(const QString&, const QString&, std::function<void(ScriptRunResult)> done) override {
    ScriptRunResult result;
    result.log = {{QStringLiteral("rewriting https://example.com/"), false},
                  {QStringLiteral("ReferenceError: Can't find variable: heders (line 6)"), true}};
    result.outcome = QStringLiteral("{\n  \"kind\": \"passthrough\"\n}");
    done(std::move(result));
  }
  int timeoutSeconds() const override { return 10; }
};

}  // namespace

bool renderNetworkScreens(const QDir& out, const QString& suffix, int* rendered) {
  bool ok = true;
  {
    GalleryOnDemand store;
    store.loaded.found = OnDemandStore::Found::entry;
    store.loaded.settings.enabled = true;
    store.loaded.settings.interface = "Wi-Fi Only";
    store.loaded.settings.disconnectOnSleep = true;
    store.loaded.settings.domainRules = {"*.corp.example", "*.intranet.example"};
    OnDemandPage page(store);
    ok &= write(page, out, QStringLiteral("on-demand") + suffix, rendered);
    page.openDomainRules();
    ok &= write(page, out, QStringLiteral("on-demand-domains") + suffix, rendered);
  }
  {
    GalleryScripts files;
    ScriptLibraryPage empty(files, nullptr);
    ok &= write(empty, out, QStringLiteral("script-library-empty") + suffix, rendered);
    files.texts = {{QStringLiteral("add-header.js"), newScriptTemplate()},
                   {QStringLiteral("strip-tracking.js"), QStringLiteral("// removes utm_ parameters\n$done({});")},
                   {QStringLiteral("Mock.JS"), QStringLiteral("$done({ response: { status: 204 } });")}};
    GalleryRuns runs;
    ScriptLibraryPage page(files, &runs);
    ok &= write(page, out, QStringLiteral("script-library") + suffix, rendered);
    ScriptEditorPage* editor = page.open(QStringLiteral("add-header.js"));
    editor->findChild<QPlainTextEdit*>(QStringLiteral("scriptCode"))
        ->setPlainText(newScriptTemplate().replace(QStringLiteral("$done({ headers });"),
                                                   QStringLiteral("$done({ headers: heders });")));
    editor->findChild<QPushButton*>(QStringLiteral("runScript"))->click();
    ok &= write(page, out, QStringLiteral("script-editor-error") + suffix, rendered);
    // A script whose file could not be deleted stays listed and is told.
    ScriptLibraryPage keeping(files, &runs);
    keeping.show();
    files.refuseRemoval = true;
    QApplication::processEvents();
    if (auto* row = keeping.findChild<QWidget*>(QStringLiteral("scriptRow"))) {
      if (auto* trash = row->findChild<QToolButton*>(QStringLiteral("deleteScript"))) trash->click();
    }
    ok &= writeOpenAlert(keeping, QStringLiteral("scriptNotDeleted"), out,
                         QStringLiteral("script-library-not-deleted") + suffix, rendered);
    keeping.hide();
  }
  return ok;
}

}  // namespace vindle::app
