#pragma once

// A repository's list kept as one JSON array value of the settings store.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json_coding.h"
#include "storage/settings_store.h"

namespace vindle::storage {

// The list under `key`: empty when absent; nullopt when the stored value does
// not decode, after moving it aside (`reason` and the decoding error say why)
// so that the next write never replaces it as if it were empty.
template <class T>
std::optional<std::vector<T>> loadStoredList(const AppGroupStore& store, std::string_view key,
                                             std::string_view reason = {}) {
  auto json = store.load(key);
  if (!json) return std::vector<T>{};
  try {
    return decodeList<T>(*json, DateStrategy::iso8601);
  } catch (const DecodingError& e) {
    store.moveAside(key, std::string(reason) + e.what());
    return std::nullopt;
  }
}

}  // namespace vindle::storage
