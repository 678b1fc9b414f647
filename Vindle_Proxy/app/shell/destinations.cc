#include "app/shell/destinations.h"

#include <QWidget>

namespace vindle::app {

QWidget* Destinations::make(const QString& id, QWidget* parent) const {
  auto found = factories_.find(id);
  return found == factories_.end() ? nullptr : found->second(parent);
}

void Destinations::open(const QString& id) const {
  if (!has(id)) return;
  if (opener_) {
    opener_(id);
    return;
  }
  QWidget* page = make(id, nullptr);
  if (!page) return;
  page->setAttribute(Qt::WA_DeleteOnClose);
  page->show();
}

void Destinations::open(const QString& id, const QString& argument) const {
  argument_ = argument;
  open(id);
  argument_.clear();
}

}  // namespace vindle::app
