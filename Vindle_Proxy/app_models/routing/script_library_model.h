#pragma once

// The script library screens: the list of the person's scripts, and the
// editor of one script, which also runs it in the sandboxed worker and shows
// what the run printed. The files themselves belong to the library service;
// these models hold only the list shown and the text being edited.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace vindle::app {

struct ScriptEntry {
  QString name;  // with its extension
  qint64 size = 0;
  QDateTime modified;  // invalid when not known
};

// The library's folder of scripts.
class ScriptFiles {
 public:
  virtual ~ScriptFiles() = default;
  virtual std::vector<ScriptEntry> list() = 0;
  // The text of a script; nothing when it cannot be read as UTF-8.
  virtual std::optional<QString> read(const QString& name) = 0;
  // Stores under the library's form of `name`; the file name used.
  virtual QString write(const QString& name, const QString& contents) = 0;
  // False when the script could not be removed (it stays).
  [[nodiscard]] virtual bool remove(const QString& name) = 0;
};

struct ScriptRunResult {
  struct Line {
    QString text;
    bool error = false;
  };
  std::vector<Line> log;  // console lines and errors, in order
  QString outcome;        // what the script did with the request, as JSON
  bool timedOut = false;  // stopped at its time-out
  std::optional<QString> failure;  // the run could not happen at all
};

// Runs a script's text as a request script in the sandboxed worker.
class ScriptRuns {
 public:
  virtual ~ScriptRuns() = default;
  // `done` runs once, on the thread of the caller's event loop.
  virtual void run(const QString& fileName, const QString& contents, std::function<void(ScriptRunResult)> done) = 0;
  virtual int timeoutSeconds() const = 0;
};

// The text of a new script.
QString newScriptTemplate();
// "1024 bytes · 18 Dec 2026, 07:05"
QString scriptRowDetail(const ScriptEntry& entry);

class ScriptListModel final : public QObject {
  Q_OBJECT
 public:
  explicit ScriptListModel(ScriptFiles& files, QObject* parent = nullptr);
  const std::vector<ScriptEntry>& scripts() const { return scripts_; }
  QString emptyText() const;
  void reload();
  // The rows at these positions of the list as shown, then the list again;
  // what to tell the person when some could not be removed.
  std::optional<QString> remove(const std::vector<int>& positions);
  // Stores a file from disk under its own name; unreadable, non-UTF-8 and
  // linked files are ignored. True when it was stored.
  bool importFile(const QString& path);
  ScriptFiles& files() { return files_; }

 signals:
  void changed();

 private:
  ScriptFiles& files_;
  std::vector<ScriptEntry> scripts_;
};

class ScriptEditorModel final : public QObject {
  Q_OBJECT
 public:
  enum class RunState { idle, running, finished, failed, timedOut };

  // A new script ("new-script.js", the template).
  static ScriptEditorModel* forNewScript(ScriptFiles& files, ScriptRuns* runs, QObject* parent = nullptr);
  // An existing script: its text, or empty when it cannot be read.
  static ScriptEditorModel* forScript(ScriptFiles& files, ScriptRuns* runs, const QString& name,
                                      QObject* parent = nullptr);

  QString title() const;
  bool nameEditable() const { return !name_.has_value(); }
  QString fileName() const { return fileName_; }
  void setFileName(const QString& text) { fileName_ = text; emit changed(); }
  QString contents() const { return contents_; }
  void setContents(const QString& text) { contents_ = text; }
  bool canSave() const;
  // Writes the file, then asks to close.
  void save();

  bool canRun() const { return runs_ && state_ != RunState::running; }
  void run();
  RunState runState() const { return state_; }
  QString runStatus() const;
  // Stopped, not run at all, or an error was printed.
  bool runWentWrong() const;
  const std::vector<ScriptRunResult::Line>& output() const { return result_.log; }
  QString outcome() const { return result_.outcome; }

 signals:
  void changed();
  void saved();
  void closeRequested();

 private:
  ScriptEditorModel(ScriptFiles& files, ScriptRuns* runs, std::optional<QString> name, QString fileName,
                    QString contents, QObject* parent);

  ScriptFiles& files_;
  ScriptRuns* runs_;
  std::optional<QString> name_;
  QString fileName_;
  QString contents_;
  RunState state_ = RunState::idle;
  ScriptRunResult result_;
  int runID_ = 0;
};

}  // namespace vindle::app
