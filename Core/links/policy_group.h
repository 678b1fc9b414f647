#pragma once

// The policy-group record as group resolution writes it. It belongs with the
// configuration model; it lives here until the model carries policy groups,
// with the same fields in the same order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vindle {

struct PolicyGroup {
  enum class GroupType { select, urlTest, fallback, loadBalance, relay };

  std::string tag;
  GroupType type = GroupType::select;
  std::vector<std::string> members;
  std::int64_t selected = 0;
  std::optional<std::string> testURL;
  std::optional<std::int64_t> interval;
  std::optional<std::int64_t> tolerance;
  std::optional<std::int64_t> timeout;
  bool lazy = false;
  std::optional<std::string> strategy;
  std::optional<std::string> expectedStatus;
  std::optional<std::int64_t> maxFailedTimes;
  bool disableUDP = false;
  bool hidden = false;
  std::optional<std::string> icon;

  bool operator==(const PolicyGroup&) const = default;
};

}  // namespace vindle
