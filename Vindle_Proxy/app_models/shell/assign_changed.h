#pragma once

#include <QObject>

#include <optional>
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

// Empties `field`; true when it held a value, so that closing a sheet or
// dismissing a message that is not shown tells nobody:
//   if (resetChanged(error_)) emit changed();
template <typename T>
bool resetChanged(std::optional<T>& field) {
  if (!field) return false;
  field.reset();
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
