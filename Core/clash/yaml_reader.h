#pragma once

// Reads YAML text into the node model with libyaml's event parser. The tree is
// built without recursion, aliases become shared nodes, and three caps keep a
// hostile document small: the text's size, the nesting depth and the number of
// nodes once every alias is expanded.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "clash/yaml_node.h"

namespace vindle::yaml {

struct ReadLimits {
  std::size_t maxBytes = 32u << 20;
  std::uint32_t maxDepth = 256;
  std::uint64_t maxNodes = 1'000'000;
};

struct ReadResult {
  enum class Status { document, empty, failed };

  Status status = Status::empty;
  NodePtr root;       // with `document`
  std::string error;  // with `failed`: what went wrong and where
};

// One document at most: a second one fails.
ReadResult read(std::string_view text, const ReadLimits& limits = {});

}  // namespace vindle::yaml
