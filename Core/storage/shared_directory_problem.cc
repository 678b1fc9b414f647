#include "storage/shared_directory_problem.h"

#include <cstdio>

#include "support/json.h"

namespace vindle::storage {

namespace {

// The kinds of a directory that is there and not open to the user: their
// words name its owner, group and mode.
bool namesOwnership(SharedDirectoryProblem::Kind kind) {
  using Kind = SharedDirectoryProblem::Kind;
  return kind == Kind::notInSharedGroup || kind == Kind::notAMember || kind == Kind::joinedSinceLogin ||
         kind == Kind::notOpen;
}

}  // namespace

std::string_view SharedDirectoryProblem::kindName(Kind kind) {
  // No default: a kind added without its name does not build.
  switch (kind) {
    case Kind::missing: return "missing";
    case Kind::notADirectory: return "notADirectory";
    case Kind::notInSharedGroup: return "notInSharedGroup";
    case Kind::notAMember: return "notAMember";
    case Kind::joinedSinceLogin: return "joinedSinceLogin";
    case Kind::notOpen: return "notOpen";
    case Kind::fileSystemFull: return "fileSystemFull";
  }
  return {};
}

std::string SharedDirectoryProblem::stored() const {
  Json out = Json::object();
  out["kind"] = std::string(kindName(kind));
  out["directory"] = directory;
  out["user"] = user;
  if (namesOwnership(kind)) {
    out["owner"] = owner;
    out["group"] = group;
    out["mode"] = mode;
  }
  if (kind == Kind::fileSystemFull) {
    out["room"] = roomBytes;
    out["noInodeLeft"] = noInodeLeft;
  }
  if (error != 0) out["errno"] = error;
  return writeJSON(out);
}

std::optional<SharedDirectoryProblem> SharedDirectoryProblem::fromStored(std::string_view text) {
  std::optional<Json> json = parseJSON(text);
  if (!json || !json->is_object()) return std::nullopt;
  auto name = stringMember(*json, "kind");
  auto directory = stringMember(*json, "directory");
  if (!name || !directory) return std::nullopt;
  SharedDirectoryProblem problem;
  bool known = false;
  for (int i = 0; !known && !kindName(static_cast<Kind>(i)).empty(); ++i) {
    problem.kind = static_cast<Kind>(i);
    known = kindName(problem.kind) == *name;
  }
  if (!known) return std::nullopt;
  problem.directory = std::move(*directory);
  problem.user = stringMember(*json, "user").value_or("");
  problem.owner = stringMember(*json, "owner").value_or("");
  problem.group = stringMember(*json, "group").value_or("");
  auto mode = integerMember(*json, "mode").value_or(0);
  auto room = integerMember(*json, "room").value_or(0);
  auto error = integerMember(*json, "errno").value_or(0);
  if (mode < 0 || mode > 07777 || room < 0 || error < 0 || error > 4095) return std::nullopt;
  problem.mode = static_cast<unsigned>(mode);
  problem.roomBytes = static_cast<unsigned long long>(room);
  problem.noInodeLeft = boolMember(*json, "noInodeLeft").value_or(false);
  problem.error = static_cast<int>(error);
  return problem;
}

std::string SharedDirectoryProblem::logLine() const {
  std::string line = "shared directory " + directory + ": " + std::string(kindName(kind)) + " (user " + user;
  if (namesOwnership(kind)) {
    char bits[8];
    std::snprintf(bits, sizeof bits, "%04o", mode & 07777);
    line += ", owner " + owner + ", group " + group + ", mode " + bits;
  }
  if (kind == Kind::fileSystemFull)
    line += noInodeLeft ? std::string(", no inode left") : ", " + std::to_string(roomBytes / 1024) + " KiB left";
  if (error != 0) line += ", errno " + std::to_string(error);
  return line + ")";
}

}  // namespace vindle::storage
