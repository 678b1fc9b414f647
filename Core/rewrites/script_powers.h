#pragma once

// Powers over the tunnel a downloaded script may be given through the
// control interface: "stop" (stopping the tunnel), "features" (changing its
// feature switches) and "evaluate" (running other scripts). A script from a
// rewrite list or an override module gets only the powers its consent
// named; the consent names those its text asks for.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vindle::storage {
class AppGroupStore;
}

namespace vindle::rewrites {

// The powers the script's text asks for (the control paths it names),
// sorted. A path the text builds at run time is not seen, and is refused
// when used.
std::vector<std::string> requestedPowers(std::string_view scriptText);

// Records what a module's consent granted the code downloaded from `url`
// (its local copy is named after the URL); an empty list withdraws an
// earlier grant, so a later install of other code replaces it.
void grantModuleScriptPowers(const storage::AppGroupStore& store, const std::string& url,
                             const std::vector<std::string>& powers);

// Whether the script at `scriptPath` may use `power`: the person's own
// scripts may; a local copy of a downloaded one (under the store directory's
// "Scripts/remote") only when its list's or its module's install granted it.
bool mayUsePower(const storage::AppGroupStore& store, const std::filesystem::path& storeDirectory,
                 const std::string& scriptPath, std::string_view power);

}  // namespace vindle::rewrites
