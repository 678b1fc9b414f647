#pragma once

// Powers over the tunnel a downloaded script may be given through the
// control interface: "stop" (stopping the tunnel), "features" (changing its
// feature switches) and "evaluate" (running other scripts). A script from a
// rewrite list gets only the powers its consent named; the consent names
// those its text asks for.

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

// What a power lets a script do, for the consent ("stop it").
std::string_view powerPhrase(std::string_view power);

// Whether the script at `scriptPath` may use `power`: the person's own
// scripts may; a local copy of a downloaded one (under the store directory's
// "Scripts/remote") only when its list's install granted it. A module's
// consent names no power, so its scripts have none.
bool mayUsePower(const storage::AppGroupStore& store, const std::filesystem::path& storeDirectory,
                 const std::string& scriptPath, std::string_view power);

}  // namespace vindle::rewrites
