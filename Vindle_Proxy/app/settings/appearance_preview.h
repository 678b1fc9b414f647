#pragma once

#include <QWidget>

namespace vindle::app {

// The two miniature cards, light then dark; the same whatever the choice.
class AppearancePreview final : public QWidget {
 public:
  explicit AppearancePreview(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {360, 90}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace vindle::app
