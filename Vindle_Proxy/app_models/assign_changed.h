#pragma once

#include <QObject>

#include <utility>

namespace vindle::app {

// Gives `field` the new `value` when it differs; true when it did, so that a
// setter tells its observers only about real changes:
//   if (assignChanged(query_, query)) emit changed();
template <typename T, typename U>
bool assignChanged(T& field, U&& value) {
  if (field == value) return false;
  field = std::forward<U>(value);
  return true;
}

// Gives `field` the new `value` and tells the model's observers, whether it
// differs or not (a form checks its fields again at every keystroke):
//   void FooFormModel::setName(const QString& v) { assignAndNotify(this, name_, v); }
template <typename Model, typename T, typename U>
void assignAndNotify(Model* model, T& field, U&& value) {
  field = std::forward<U>(value);
  emit model->changed();
}

}  // namespace vindle::app
