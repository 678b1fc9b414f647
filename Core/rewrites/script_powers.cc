#include "rewrites/script_powers.h"

#include <algorithm>

#include "rewrites/remote_script_store.h"
#include "rewrites/rewrite_subscriptions.h"

namespace vindle::rewrites {
namespace {

struct Power {
  std::string_view name;
  std::string_view path;  // the control path that uses it
  std::string_view phrase;
};
// Sorted by name.
constexpr Power kPowers[] = {
    {"evaluate", "/v1/scripting/evaluate", "run other scripts"},
    {"features", "/v1/features/", "change its feature switches"},
    {"stop", "/v1/stop", "stop it"},
};

}  // namespace

std::vector<std::string> requestedPowers(std::string_view scriptText) {
  std::vector<std::string> out;
  for (const auto& power : kPowers) {
    if (scriptText.find(power.path) != std::string_view::npos) out.emplace_back(power.name);
  }
  return out;
}

std::string_view powerPhrase(std::string_view power) {
  for (const auto& p : kPowers) {
    if (p.name == power) return p.phrase;
  }
  return {};
}

bool mayUsePower(const storage::AppGroupStore& store, const std::filesystem::path& storeDirectory,
                 const std::string& scriptPath, std::string_view power) {
  const auto path = std::filesystem::path(scriptPath).lexically_normal();
  auto relative = path.lexically_relative(storeDirectory / "Scripts" / "remote");
  if (relative.empty() || *relative.begin() == "..") return true;
  for (const auto& record : RewriteSubscriptions::recordsIn(store)) {
    for (const auto& [url, granted] : record.powers) {
      if (remoteScriptPath(storeDirectory, url).lexically_normal() != path) continue;
      if (std::find(granted.begin(), granted.end(), power) != granted.end()) return true;
    }
  }
  return false;
}

}  // namespace vindle::rewrites
