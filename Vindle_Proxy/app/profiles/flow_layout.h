#pragma once

#include <QLayout>

#include <vector>

namespace vindle::app {

// Children left to right, wrapped onto further lines when the width runs out.
class FlowLayout final : public QLayout {
 public:
  FlowLayout(int spacing, QWidget* parent = nullptr) : QLayout(parent), gap_(spacing) { setContentsMargins(0, 0, 0, 0); }
  ~FlowLayout() override;
  void addItem(QLayoutItem* item) override { items_.push_back(item); }
  int count() const override { return int(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  void setGeometry(const QRect& rect) override;
  Qt::Orientations expandingDirections() const override { return {}; }

 private:
  std::vector<QSize> sizes() const;
  int gap_;
  std::vector<QLayoutItem*> items_;
};

}  // namespace vindle::app
