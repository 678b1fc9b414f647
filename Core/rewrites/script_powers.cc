#include "rewrites/script_powers.h"

#include <algorithm>
#include <map>

#include "rewrites/remote_script_store.h"
#include "rewrites/rewrite_subscriptions.h"
#include "storage/settings_store.h"

namespace vindle::rewrites {
namespace {

struct Power {
  std::string_view name;
  std::string_view path;  // the control path that uses it
};
// Sorted by name.
constexpr Power kPowers[] = {
    {"evaluate", "/v1/scripting/evaluate"},
    {"features", "/v1/features/"},
    {"stop", "/v1/stop"},
};

// Provider URL -> the powers a module's consent granted its code.
constexpr std::string_view kModuleGrantsKey = "module.scriptpowers";

std::map<std::string, std::vector<std::string>> moduleGrants(const storage::AppGroupStore& store) {
  std::map<std::string, std::vector<std::string>> out;
  auto stored = store.load(kModuleGrantsKey);
  if (!stored || !stored->is_object()) return out;
  for (const auto& [url, list] : stored->items()) {
    if (!list.is_array()) continue;
    for (const auto& power : list) {
      if (power.is_string()) out[url].push_back(power.get<std::string>());
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> requestedPowers(std::string_view scriptText) {
  std::vector<std::string> out;
  for (const auto& power : kPowers) {
    if (scriptText.find(power.path) != std::string_view::npos) out.emplace_back(power.name);
  }
  return out;
}

void grantModuleScriptPowers(const storage::AppGroupStore& store, const std::string& url,
                             const std::vector<std::string>& powers) {
  auto stored = store.load(kModuleGrantsKey);
  Json grants = stored && stored->is_object() ? *stored : Json::object();
  if (powers.empty()) {
    grants.erase(url);
  } else {
    grants[url] = powers;
  }
  store.save(grants, kModuleGrantsKey);
}

bool mayUsePower(const storage::AppGroupStore& store, const std::filesystem::path& storeDirectory,
                 const std::string& scriptPath, std::string_view power) {
  const auto path = std::filesystem::path(scriptPath).lexically_normal();
  auto relative = path.lexically_relative(storeDirectory / "Scripts" / "remote");
  if (relative.empty() || *relative.begin() == "..") return true;
  auto grants = [&](const std::map<std::string, std::vector<std::string>>& byURL) {
    for (const auto& [url, granted] : byURL) {
      if (remoteScriptPath(storeDirectory, url).lexically_normal() != path) continue;
      if (std::find(granted.begin(), granted.end(), power) != granted.end()) return true;
    }
    return false;
  };
  for (const auto& record : RewriteSubscriptions::recordsIn(store)) {
    if (grants(record.powers)) return true;
  }
  return grants(moduleGrants(store));
}

}  // namespace vindle::rewrites
