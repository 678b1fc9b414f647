#pragma once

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

}  // namespace vindle::app
