#include "app_models/routing/script_library_model.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QStringDecoder>

#include <algorithm>

namespace vindle::app {

QString newScriptTemplate() {
  return QStringLiteral(
      "// HTTP rewrite script (Surge / Quantumult X compatible).\n"
      "// For an http-request rule, $request is available; for http-response, $response.\n"
      "// Call $done() exactly once to finish.\n"
      "\n"
      "let headers = $request.headers;\n"
      "// headers[\"X-Custom\"] = \"Vindle Proxy\";\n"
      "\n"
      "$done({ headers });");
}

QString scriptRowDetail(const ScriptEntry& entry) {
  const QDateTime when = entry.modified.isValid() ? entry.modified : QDateTime::fromSecsSinceEpoch(0);
  return QObject::tr("%1 bytes \u00b7 %2").arg(entry.size).arg(QLocale().toString(when, QLocale::ShortFormat));
}

// -- list ---------------------------------------------------------------------

ScriptListModel::ScriptListModel(ScriptFiles& files, QObject* parent) : QObject(parent), files_(files) {}

QString ScriptListModel::emptyText() const {
  return tr("No scripts yet. %1 + to author one, or import a .js file.").arg(tr("Click"));
}

void ScriptListModel::reload() {
  scripts_ = files_.list();
  emit changed();
}

std::optional<QString> ScriptListModel::remove(const std::vector<int>& positions) {
  std::vector<int> sorted = positions;
  std::sort(sorted.begin(), sorted.end());
  const std::vector<ScriptEntry> shown = scripts_;
  QStringList kept;
  for (int position : sorted) {
    if (position < 0 || position >= static_cast<int>(shown.size())) continue;
    if (!files_.remove(shown[position].name)) kept << shown[position].name;
  }
  reload();
  if (kept.isEmpty()) return std::nullopt;
  return tr("%1 could not be deleted from the script folder; it is still there.").arg(kept.join(QStringLiteral(", ")));
}

bool ScriptListModel::importFile(const QString& path) {
  QFileInfo info(path);
  if (info.isSymLink() || !info.isFile()) return false;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray bytes = file.readAll();
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder.decode(bytes);
  if (decoder.hasError()) return false;
  files_.write(info.fileName(), text);
  reload();
  return true;
}

// -- editor -------------------------------------------------------------------

ScriptEditorModel::ScriptEditorModel(ScriptFiles& files, ScriptRuns* runs, std::optional<QString> name,
                                     QString fileName, QString contents, QObject* parent)
    : QObject(parent),
      files_(files),
      runs_(runs),
      name_(std::move(name)),
      fileName_(std::move(fileName)),
      contents_(std::move(contents)) {}

ScriptEditorModel* ScriptEditorModel::forNewScript(ScriptFiles& files, ScriptRuns* runs, QObject* parent) {
  return new ScriptEditorModel(files, runs, std::nullopt, QStringLiteral("new-script.js"), newScriptTemplate(), parent);
}

ScriptEditorModel* ScriptEditorModel::forScript(ScriptFiles& files, ScriptRuns* runs, const QString& name,
                                                QObject* parent) {
  return new ScriptEditorModel(files, runs, name, name, files.read(name).value_or(QString()), parent);
}

QString ScriptEditorModel::title() const { return name_ ? fileName_ : tr("New Script"); }

bool ScriptEditorModel::canSave() const {
  // Spaces and tabs alone are no name.
  return std::any_of(fileName_.begin(), fileName_.end(),
                     [](QChar c) { return c != QLatin1Char(' ') && c != QLatin1Char('\t'); });
}

void ScriptEditorModel::save() {
  if (!canSave()) return;
  files_.write(fileName_, contents_);
  emit saved();
  emit closeRequested();
}

void ScriptEditorModel::run() {
  if (!canRun()) return;
  state_ = RunState::running;
  result_ = {};
  const int id = ++runID_;
  emit changed();
  QPointer<ScriptEditorModel> self(this);
  runs_->run(fileName_, contents_, [self, id](ScriptRunResult result) {
    if (!self || id != self->runID_) return;
    self->result_ = std::move(result);
    if (self->result_.failure) {
      self->state_ = RunState::failed;
    } else if (self->result_.timedOut) {
      self->state_ = RunState::timedOut;
    } else {
      self->state_ = RunState::finished;
    }
    emit self->changed();
  });
}

bool ScriptEditorModel::runWentWrong() const {
  if (state_ == RunState::failed || state_ == RunState::timedOut) return true;
  return state_ == RunState::finished &&
         std::any_of(result_.log.begin(), result_.log.end(), [](const auto& line) { return line.error; });
}

QString ScriptEditorModel::runStatus() const {
  switch (state_) {
    case RunState::idle: return {};
    case RunState::running: return tr("Running in the sandbox\u2026");
    case RunState::failed: return tr("The script could not run: %1").arg(result_.failure.value_or(QString()));
    case RunState::timedOut:
      return tr("Stopped after %1 seconds: the script did not finish in time.").arg(runs_ ? runs_->timeoutSeconds() : 0);
    case RunState::finished: return runWentWrong() ? tr("Finished with an error.") : tr("Finished.");
  }
  return {};
}

}  // namespace vindle::app
