#pragma once

// A profile's stored YAML: shown with line numbers, filtered by a search
// (every line that holds it, case-insensitively, with its own number),
// copied, and edited. A save goes through the profile store's reader; one it
// refuses keeps edit mode with the reader's message and its findings at
// their lines, and nothing is written.

#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>
#include <utility>
#include <vector>

#include "app_models/profiles/profile_service.h"
#include "app_models/shell/toast_center.h"

namespace vindle::app {

class YamlViewerModel final : public QObject {
  Q_OBJECT
 public:
  using Line = std::pair<int, QString>;  // 1-based number, text

  YamlViewerModel(QUuid profileID, QString title, std::optional<int> highlightLine, ProfileService& service,
                  ToastCenter& toasts, QObject* parent = nullptr);

  // Every newline character ends a line on its own ("\r\n" gives an empty
  // line between); an empty text is one empty line.
  static std::vector<Line> numberedLines(const QString& text);
  static std::vector<Line> visibleLines(const QString& text, const QString& search);
  static QString unrecognizedMessage();

  const QString& title() const { return title_; }
  const std::optional<int>& highlightLine() const { return highlightLine_; }
  const QString& text() const { return text_; }
  const QString& search() const { return search_; }
  void setSearch(const QString& search);
  bool isEditing() const { return isEditing_; }
  const QString& draft() const { return draft_; }
  void setDraft(const QString& draft);
  bool isSaving() const { return isSaving_; }
  const std::optional<QString>& saveError() const { return saveError_; }
  // The reader's findings of the last refused save, at their lines.
  const std::vector<ReaderFinding>& saveFindings() const { return saveFindings_; }
  bool confirmDiscard() const { return confirmDiscard_; }
  bool canSave() const { return !isSaving_ && !draft_.isEmpty(); }

  void loadText();
  // Returns the text to put on the clipboard (the loaded document).
  QString copyText();
  void beginEditing();
  void cancelEditing();
  void keepEditing();
  void discardEdits();
  void saveDraft();

 signals:
  void changed();

 private:
  QString readDocument() const;

  QUuid profileID_;
  QString title_;
  std::optional<int> highlightLine_;
  ProfileService& service_;
  ToastCenter& toasts_;
  QString text_;
  QString search_;
  bool isEditing_ = false;
  QString draft_;
  bool isSaving_ = false;
  std::optional<QString> saveError_;
  std::vector<ReaderFinding> saveFindings_;
  bool confirmDiscard_ = false;
};

}  // namespace vindle::app
