#pragma once

#include <QPlainTextEdit>

#include <optional>
#include <set>

namespace vindle::app {

// A plain-text editor with a line-number gutter and marked lines.
class CodeEditor final : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit CodeEditor(QWidget* parent = nullptr);
  int gutterWidth() const;
  // One line in orange (the line asked for), others in red (findings).
  void markLines(std::optional<int> highlight, const std::set<int>& errors);
  void goToLine(int line);
  void paintGutter(QPaintEvent* event);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* gutter_;
};

}  // namespace vindle::app
