#pragma once

#include <optional>

#include "model/json_coding.h"

namespace vindle::testing {

// The DecodingError that `read()` throws; nothing when it reads the document.
template <class Read>
std::optional<DecodingError> decodingError(Read&& read) {
  try {
    read();
  } catch (const DecodingError& e) {
    return e;
  }
  return std::nullopt;
}

}  // namespace vindle::testing
