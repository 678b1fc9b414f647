#include "vpn/groups/engine_groups.h"

#include "support/json.h"

namespace vindle::vpn {

std::optional<std::vector<EngineGroup>> engineGroupsFromStats(std::string_view stats) {
  auto json = parseJSON(std::string(stats));
  if (!json || !json->is_object()) return std::nullopt;
  auto listed = json->find("groups");
  if (listed == json->end() || !listed->is_array()) return std::nullopt;
  std::vector<EngineGroup> groups;
  for (const Json& item : *listed) {
    if (!item.is_object() || !item.contains("name") || !item["name"].is_string()) continue;
    EngineGroup group;
    group.name = item["name"].get<std::string>();
    if (item.contains("type") && item["type"].is_string()) group.type = item["type"].get<std::string>();
    if (item.contains("pick") && item["pick"].is_string()) group.pick = item["pick"].get<std::string>();
    if (item.contains("members") && item["members"].is_array()) {
      for (const Json& member : item["members"]) {
        if (!member.is_object() || !member.contains("name") || !member["name"].is_string()) continue;
        std::int64_t latency = -1;
        if (member.contains("latency") && member["latency"].is_number_integer())
          latency = member["latency"].get<std::int64_t>();
        group.members.emplace_back(member["name"].get<std::string>(), latency);
      }
    }
    groups.push_back(std::move(group));
  }
  return groups;
}

}  // namespace vindle::vpn
