#pragma once

// Field equality of the model records: texts up to canonical equivalence,
// lists element by element in order, maps by content, absent equals only
// absent, everything else by its own ==.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/text.h"

namespace vindle::model_equality {

inline bool same(const std::string& a, const std::string& b);
template <class T>
bool same(const T& a, const T& b);
template <class T>
bool same(const std::optional<T>& a, const std::optional<T>& b);
template <class T>
bool same(const std::vector<T>& a, const std::vector<T>& b);
template <class V>
bool same(const std::map<std::string, V>& a, const std::map<std::string, V>& b);

inline bool same(const std::string& a, const std::string& b) { return canonicallyEqual(a, b); }

template <class T>
bool same(const T& a, const T& b) {
  return a == b;
}

template <class T>
bool same(const std::optional<T>& a, const std::optional<T>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || same(*a, *b);
}

template <class T>
bool same(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!same(a[i], b[i])) return false;
  return true;
}

template <class V>
bool same(const std::map<std::string, V>& a, const std::map<std::string, V>& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [key, value] : a) {
    auto it = b.find(key);
    if (it == b.end()) {
      for (auto other = b.begin(); other != b.end(); ++other) {
        if (canonicallyEqual(other->first, key)) {
          it = other;
          break;
        }
      }
      if (it == b.end()) return false;
    }
    if (!same(value, it->second)) return false;
  }
  return true;
}

}  // namespace vindle::model_equality
