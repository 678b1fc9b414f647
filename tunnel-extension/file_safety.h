#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace vindle::tunnel {

inline constexpr std::string_view kHelperGroupName = "vindleproxy";

// The id of group `name`, or nullopt when the group does not exist.
std::optional<gid_t> lookupGroup(std::string_view name);

// Whether the helper may read a configuration file: it must be a regular file
// (not a symbolic link), owned by root or by the helper's own user, and not
// writable by others; group write is accepted only for group root. Gives
// permission_denied (with `reason` filled) when the file must be refused.
std::error_code checkConfigurationFile(const std::filesystem::path& path, std::string* reason = nullptr);

// checkConfigurationFile for the helper's state file, which also accepts a
// file owned by the owner of the directory it lies in when that directory is
// no link and not writable by others: a helper running as its service user
// owns its state directory, and root must still read its record to undo what
// a killed helper left.
std::error_code checkStateFile(const std::filesystem::path& path, std::string* reason = nullptr);

}  // namespace vindle::tunnel
