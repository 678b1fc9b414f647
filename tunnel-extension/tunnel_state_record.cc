#include "tunnel_state_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <set>

#include "support/json.h"
#include "support/unique_fd.h"

namespace vindle::tunnel {

namespace {

std::optional<std::uint32_t> unsignedField(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  auto value = it->get<std::int64_t>();
  if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::string textField(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The lines of `text`, each without its line end.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t end = text.find('\n');
    out.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

std::string_view trimmed(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

bool privateTo(const struct stat& info) {
  return info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::optional<ResolvConfRecord> parseResolvConfRecord(std::string_view text) {
  if (text.size() > kMaxStateRecordSize) return std::nullopt;
  auto json = parseJSON(text);
  if (!json || !json->is_object()) return std::nullopt;
  ResolvConfRecord record;
  auto kind = json->find("kind");
  if (kind == json->end() || !kind->is_string()) return std::nullopt;
  record.kind = kind->get<std::string>();
  if (record.kind != "file" && record.kind != "symlink" && record.kind != "absent") return std::nullopt;
  auto written = json->find("written");
  if (written == json->end() || !written->is_string()) return std::nullopt;
  record.written = written->get<std::string>();
  if (auto mode = unsignedField(*json, "mode")) record.mode = static_cast<mode_t>(*mode & 0755);
  else if (json->contains("mode")) return std::nullopt;
  auto inPlace = json->find("inPlace");
  if (inPlace != json->end()) {
    if (!inPlace->is_boolean()) return std::nullopt;
    record.inPlace = inPlace->get<bool>();
  }
  return record;
}

std::string resolvConfRecordText(const ResolvConfRecord& record) {
  Json json{{"kind", record.kind},
            {"written", record.written},
            {"mode", static_cast<int>(record.mode)},
            {"inPlace", record.inPlace}};
  return writeJSON(json, kStoredJSON);
}

std::optional<TunnelStateRecord> parseTunnelStateRecord(std::string_view text) {
  if (text.size() > kMaxStateRecordSize) return std::nullopt;
  auto json = parseJSON(text);
  if (!json || !json->is_object()) return std::nullopt;
  TunnelStateRecord record;
  if (auto pid = unsignedField(*json, "pid"); pid && *pid <= static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
    record.pid = static_cast<int>(*pid);
  std::string tun = textField(*json, "tunName");
  // Only a device of the helper's own naming, short enough to be one.
  if (tun.starts_with("vindle") && tun.size() < 16 &&
      tun.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") == std::string::npos)
    record.tunName = tun;
  record.table = unsignedField(*json, "table");
  record.rulePriority = unsignedField(*json, "rulePriority");
  record.bypassMark = unsignedField(*json, "bypassMark");
  auto dns = json->find("dns");
  if (dns != json->end() && dns->is_object()) {
    std::string backend = textField(*dns, "backend");
    if (backend == "resolv.conf" || backend == "resolved" || backend == "none") record.dnsBackend = backend;
    if (auto index = unsignedField(*dns, "ifindex"); index && *index <= std::numeric_limits<int>::max())
      record.resolvedInterfaceIndex = static_cast<int>(*index);
  }
  return record;
}

bool isOwnPrivateDirectory(const std::filesystem::path& directory) {
  UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  return fd && ::fstat(fd.get(), &info) == 0 && privateTo(info);
}

OwnRecordFile readOwnRecordFile(const std::filesystem::path& directory, std::string_view name) {
  OwnRecordFile result;
  UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return result;
  std::string file(name);
  UniqueFd fd(::openat(dir.get(), file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ELOOP) result.reason = "is a symbolic link";
    else if (errno != ENOENT) result.reason = std::strerror(errno);
    return result;
  }
  struct stat dirInfo {}, info {};
  if (::fstat(dir.get(), &dirInfo) != 0 || ::fstat(fd.get(), &info) != 0) {
    result.reason = std::strerror(errno);
    return result;
  }
  if (!privateTo(dirInfo)) {
    result.reason = "lies in a directory others may write";
    return result;
  }
  if (!S_ISREG(info.st_mode)) {
    result.reason = "is not a regular file";
    return result;
  }
  if (!privateTo(info)) {
    result.reason = info.st_uid != ::geteuid() ? "is owned by another user" : "is writable by others";
    return result;
  }
  if (static_cast<std::size_t>(info.st_size) > kMaxStateRecordSize) {
    result.reason = "is too large";
    return result;
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.reason = std::strerror(errno);
      return result;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > kMaxStateRecordSize) {
      result.reason = "is too large";
      return result;
    }
  }
  result.text = std::move(text);
  return result;
}

std::optional<std::string> mergedResolvConf(std::string_view original, std::string_view current,
                                            std::string_view written) {
  std::set<std::string_view> ours;
  std::set<std::string_view> ourServers;
  for (auto line : lines(written)) {
    auto bare = trimmed(line);
    if (bare.empty()) continue;
    ours.insert(bare);
    if (bare.starts_with("nameserver")) ourServers.insert(bare);
  }
  bool stillOurs = false;
  std::string added;
  for (auto line : lines(current)) {
    auto bare = trimmed(line);
    if (ourServers.count(bare) != 0) stillOurs = true;
    if (ours.count(bare) != 0) continue;
    if (bare.empty()) continue;
    added.append(line);
    added.push_back('\n');
  }
  if (!stillOurs) return std::nullopt;
  std::string merged(original);
  if (!added.empty() && !merged.empty() && merged.back() != '\n') merged.push_back('\n');
  // A line the original already holds is not written twice.
  std::set<std::string_view> originalLines;
  for (auto line : lines(original)) originalLines.insert(trimmed(line));
  for (auto line : lines(added)) {
    if (originalLines.count(trimmed(line)) != 0) continue;
    merged.append(line);
    merged.push_back('\n');
  }
  return merged;
}

}  // namespace vindle::tunnel
