#pragma once

// The script library screens' services over the real library folder and the
// sandboxed script worker.

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app_models/routing/script_library_model.h"

namespace vindle::storage {
class AppGroupStore;
}

namespace vindle::app {

class LibraryScriptFiles final : public ScriptFiles {
 public:
  // The store directory the library's "Scripts" folder lies in.
  explicit LibraryScriptFiles(std::function<std::optional<std::filesystem::path>()> storeDirectory);
  ~LibraryScriptFiles() override;
  std::vector<ScriptEntry> list() override;
  std::optional<QString> read(const QString& name) override;
  QString write(const QString& name, const QString& contents) override;
  bool remove(const QString& name) override;

 private:
  struct Library;
  std::unique_ptr<Library> library_;
};

// Each run is a request script for "https://example.com/" in a worker of its
// own, from a private copy of the editor's text; the worker stops a run that
// outlives the time-out.
class WorkerScriptRuns final : public QObject, public ScriptRuns {
  Q_OBJECT
 public:
  struct Options {
    std::filesystem::path workerPath;  // empty: next to the program
    int timeoutSeconds = 10;
    bool withStore = true;  // the person's $persistentStore (tests run without)
  };
  // Scripts keep their $persistentStore in `settings`, which also say
  // whether they may reach local addresses.
  WorkerScriptRuns(storage::AppGroupStore& settings, Options options, QObject* parent = nullptr);
  void run(const QString& fileName, const QString& contents, std::function<void(ScriptRunResult)> done) override;
  int timeoutSeconds() const override { return options_.timeoutSeconds; }

 private:
  storage::AppGroupStore& settings_;
  Options options_;
};

}  // namespace vindle::app
