#include "app/routing/script_library_services.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>

#include <mutex>

#include "scripting/script_host.h"
#include "scripting/script_library.h"
#include "scripting/script_store.h"
#include "storage/settings_store.h"

namespace vindle::app {

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

struct LibraryScriptFiles::Library {
  scripting::ScriptLibrary library;
};

LibraryScriptFiles::LibraryScriptFiles(std::function<std::optional<std::filesystem::path>()> storeDirectory)
    : library_(std::make_unique<Library>(Library{scripting::ScriptLibrary(std::move(storeDirectory))})) {}

LibraryScriptFiles::~LibraryScriptFiles() = default;

std::vector<ScriptEntry> LibraryScriptFiles::list() {
  std::vector<ScriptEntry> out;
  for (const auto& file : library_->library.listScripts()) {
    ScriptEntry entry;
    entry.name = text(file.name);
    entry.size = file.size;
    if (file.modified != std::filesystem::file_time_type{}) {
      auto system = std::chrono::file_clock::to_sys(file.modified);
      entry.modified = QDateTime::fromMSecsSinceEpoch(
          std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count());
    }
    out.push_back(std::move(entry));
  }
  return out;
}

std::optional<QString> LibraryScriptFiles::read(const QString& name) {
  auto contents = library_->library.readScript(name.toStdString());
  if (!contents) return std::nullopt;
  return text(*contents);
}

QString LibraryScriptFiles::write(const QString& name, const QString& contents) {
  return text(library_->library.writeScript(name.toStdString(), contents.toStdString()));
}

bool LibraryScriptFiles::remove(const QString& name) { return library_->library.deleteScript(name.toStdString()); }

WorkerScriptRuns::WorkerScriptRuns(storage::AppGroupStore& settings, Options options, QObject* parent)
    : QObject(parent), settings_(settings), options_(std::move(options)) {}

void WorkerScriptRuns::run(const QString& fileName, const QString& contents,
                           std::function<void(ScriptRunResult)> done) {
  // The worker reads the script from a file: a private copy of the text.
  auto folder = std::make_shared<QTemporaryDir>();
  const QString name = QString::fromStdString(scripting::ScriptLibrary::sanitizedFileName(fileName.toStdString()));
  QFile file(folder->filePath(name));
  if (!folder->isValid() || !file.open(QIODevice::WriteOnly) || file.write(contents.toUtf8()) < 0) {
    ScriptRunResult failed;
    failed.failure = tr("a private copy of the script could not be written");
    done(std::move(failed));
    return;
  }
  file.close();

  struct Run {
    std::mutex lock;
    ScriptRunResult result;
    std::unique_ptr<scripting::ScriptPersistentStore> store;
    std::unique_ptr<scripting::ScriptHost> host;
  };
  auto state = std::make_shared<Run>();
  scripting::ScriptHostOptions options;
  options.workerPath =
      options_.workerPath.empty() ? scripting::ScriptHost::defaultWorkerPath() : options_.workerPath;
  options.scriptRoots = {std::filesystem::path(folder->path().toStdString())};
  options.log = [weak = std::weak_ptr<Run>(state)](std::string_view line, std::string_view level) {
    auto run = weak.lock();
    if (!run) return;
    std::lock_guard guard(run->lock);
    run->result.log.push_back({QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())), level == "ERROR"});
  };
  if (options_.withStore) {
    state->store = std::make_unique<scripting::ScriptPersistentStore>(settings_.defaults());
    options.store = state->store.get();
  }
  options.allowLocalTargets = [&settings = settings_] { return scripting::allowLocalTargetsSetting(settings); };
  options.environment = {{"system", "Linux"}, {"language", "en"}};
  state->host = std::make_unique<scripting::ScriptHost>(std::move(options));

  scripting::ScriptItemConfig item;
  item.type = scripting::ScriptKind::httpRequest;
  item.scriptPath = folder->filePath(name).toStdString();
  item.requiresBody = true;
  item.maxSize = 131072;
  item.engine = "jsc";
  item.timeout = options_.timeoutSeconds;
  scripting::ScriptMessageData message;
  message.url = "https://example.com/";
  message.method = "GET";
  message.version = "HTTP/1.1";
  message.id = "00000000-0000-4000-8000-000000000000";
  message.headers = {{"Host", "example.com"}, {"Accept", "*/*"}};

  QPointer<WorkerScriptRuns> self(this);
  state->host->run(item, scripting::ScriptKind::httpRequest, message,
                   [self, state, folder, done = std::move(done)](scripting::ScriptOutcome outcome) mutable {
                     // On the host's queue: the answer and the host's end go to
                     // the main thread (the host cannot end on its own queue).
                     QMetaObject::invokeMethod(
                         self ? static_cast<QObject*>(self.data()) : QCoreApplication::instance(),
                         [self, state, folder, done = std::move(done), outcome = std::move(outcome)]() mutable {
                           ScriptRunResult result;
                           {
                             std::lock_guard guard(state->lock);
                             result = state->result;
                           }
                           result.timedOut = outcome.timedOut;
                           result.outcome = text(scripting::toJSON(outcome).dump(2));
                           state->host.reset();
                           if (self) done(std::move(result));
                         },
                         Qt::QueuedConnection);
                   });
}

}  // namespace vindle::app
