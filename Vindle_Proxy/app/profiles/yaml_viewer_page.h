#pragma once

// A profile's YAML: a read-only text with line numbers, a search that lists
// every hit with its line, copy, and edit mode; a save the reader refuses
// shows its message and marks the reader's findings at their lines.

#include <QPlainTextEdit>
#include <QWidget>

#include <memory>
#include <optional>
#include <set>

#include "app/profiles/code_editor.h"
#include "app_models/profiles/yaml_viewer_model.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QToolButton;

namespace vindle::app {

class YamlViewerPage final : public QWidget {
  Q_OBJECT
 public:
  YamlViewerPage(QUuid profileID, const QString& title, std::optional<int> highlightLine, ProfileService& service,
                 ToastCenter& toasts, bool sizedForSheet, QWidget* parent = nullptr);
  YamlViewerModel& model() { return model_; }
  CodeEditor* editor() const { return editor_; }

  QSize sizeHint() const override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();
  void showHits();

  YamlViewerModel model_;
  bool sizedForSheet_;
  QLineEdit* search_;
  QListWidget* hits_;
  CodeEditor* editor_;
  QWidget* banner_;
  QLabel* bannerText_;
  QListWidget* findings_;
  QToolButton* copy_;
  QToolButton* edit_;
  QPushButton* cancel_;
  QPushButton* save_;
  QLabel* saving_;
  bool wasEditing_ = false;
};

}  // namespace vindle::app
