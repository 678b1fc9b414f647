#pragma once

// The records a crashed helper leaves for the next root process: the state
// file (TUN, routing table, the DNS backend in use) and the resolv.conf
// takeover's own record beside its backup. Both are read by root at start
// and by `--cleanup`; the state file may have been written by the service
// user, so every field is read for its kind and range and nothing in it
// decides a file root writes or the mode it gets.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vindle::tunnel {

inline constexpr std::string_view kResolvConfRecordName = "resolv.conf.record.json";
inline constexpr std::string_view kResolvConfBackupName = "resolv.conf.backup";
// Larger records are refused unread.
inline constexpr std::size_t kMaxStateRecordSize = 64 * 1024;

// What the resolv.conf takeover did, as its record keeps it.
struct ResolvConfRecord {
  std::string kind = "file";  // "file", "symlink" or "absent"
  std::string written;        // the text the takeover wrote
  mode_t mode = 0644;         // the original file's mode, never writable by group or others
  bool inPlace = false;       // the file the name leads to was rewritten
};

// nullopt for a text that is no such record (not JSON, another kind, an
// unknown "kind", a field of the wrong type).
std::optional<ResolvConfRecord> parseResolvConfRecord(std::string_view text);
std::string resolvConfRecordText(const ResolvConfRecord& record);

// The fields of the state file cleanup uses.
struct TunnelStateRecord {
  int pid = 0;
  std::string tunName;  // empty unless it is one of the helper's own device names
  std::optional<std::uint32_t> table;
  std::optional<std::uint32_t> rulePriority;
  std::optional<std::uint32_t> bypassMark;
  std::string dnsBackend;            // "resolv.conf", "resolved", "none" or empty
  int resolvedInterfaceIndex = 0;    // the link whose resolved DNS was set
};

// nullopt for a text that is no JSON object.
std::optional<TunnelStateRecord> parseTunnelStateRecord(std::string_view text);

// A record file as root may read it: `name` in the directory `directory`,
// neither followed through a link, both owned by this process's user and
// writable by nobody else, the file regular and at most kMaxStateRecordSize.
// `reason` says why a file that exists is refused.
struct OwnRecordFile {
  std::optional<std::string> text;
  std::string reason;  // empty: absent, or read
};
OwnRecordFile readOwnRecordFile(const std::filesystem::path& directory, std::string_view name);

// Whether `directory` (not followed through a link) is this process's user's
// own and writable by nobody else.
bool isOwnPrivateDirectory(const std::filesystem::path& directory);

// resolv.conf as it goes back at the stop when others edited it while the
// tunnel was up: the original text, then the lines others added (every line
// of `current` that the takeover did not write), in their order. nullopt when
// `current` no longer holds the takeover's nameserver lines: someone
// replaced the file, and theirs is newer than the original.
std::optional<std::string> mergedResolvConf(std::string_view original, std::string_view current,
                                            std::string_view written);

}  // namespace vindle::tunnel
