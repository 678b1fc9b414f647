#pragma once

// The policy groups as the running engine routes them, read from the
// tunnel's statistics reply: each group's pick and the engine's own probe
// results (the probes it makes through each member's chain).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vindle::vpn {

struct EngineGroup {
  std::string name;
  std::string type;                 // "select", "url-test", "fallback", "load-balance"
  std::optional<std::string> pick;  // none for load-balance (a pick per connection)
  // Each member's last probe: milliseconds above 0, -2 failed, -1 not yet
  // probed, 0 not measured by the engine (direct, another group).
  std::vector<std::pair<std::string, std::int64_t>> members;
  bool operator==(const EngineGroup&) const = default;
};

inline constexpr std::int64_t kEngineProbeFailed = -2;

// The "groups" of a statistics reply; none when the reply has none (an
// engine without groups, a tunnel of an older helper) or is not JSON.
std::optional<std::vector<EngineGroup>> engineGroupsFromStats(std::string_view stats);

}  // namespace vindle::vpn
