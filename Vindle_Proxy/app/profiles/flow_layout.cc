#include "app/profiles/flow_layout.h"

#include <QWidget>

#include "app_models/profiles/subscription_usage.h"

namespace vindle::app {

FlowLayout::~FlowLayout() {
  for (auto* item : items_) delete item;
}

QLayoutItem* FlowLayout::itemAt(int index) const {
  return index >= 0 && index < count() ? items_[std::size_t(index)] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = items_[std::size_t(index)];
  items_.erase(items_.begin() + index);
  return item;
}

std::vector<QSize> FlowLayout::sizes() const {
  std::vector<QSize> out;
  for (auto* item : items_) out.push_back(item->sizeHint());
  return out;
}

QSize FlowLayout::sizeHint() const { return flowLayout(sizes(), std::nullopt, gap_).size; }

QSize FlowLayout::minimumSize() const {
  int width = 0;
  for (const auto& s : sizes()) width = std::max(width, s.width());
  return {width, heightForWidth(width)};
}

int FlowLayout::heightForWidth(int width) const { return flowLayout(sizes(), width, gap_).size.height(); }

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  auto s = sizes();
  auto placed = flowLayout(s, rect.width(), gap_);
  for (std::size_t i = 0; i < items_.size(); ++i)
    items_[i]->setGeometry(QRect(rect.topLeft() + placed.positions[i], s[i]));
}

}  // namespace vindle::app
