#pragma once

// Why this process cannot keep anything in the shared directory: a kind with
// what its words need. The desktop program and the command line word each
// kind (naming the directory and what makes it usable); Core only finds it.

#include <optional>
#include <string>
#include <string_view>

namespace vindle::storage {

struct SharedDirectoryProblem {
  enum class Kind {
    missing,           // not there, and this user may not make it; error: why making it failed
    notADirectory,     // something else lies at its path; error: why looking at it failed, when it did
    notInSharedGroup,  // not open to the user and not in the shared group (or that group does not exist)
    notAMember,        // in the shared group, which the user has not joined
    joinedSinceLogin,  // in the shared group, which the user joined after logging in
    notOpen,           // in a group the user belongs to, and still not open to the user (its mode)
    fileSystemFull,    // open, but its file system has no room for the smallest write, or no inode
  };

  Kind kind = Kind::missing;
  std::string directory;
  std::string user;   // this process's user name, or its uid when it has none
  std::string owner;  // the not-open kinds: the directory's owner and group, names or ids
  std::string group;
  unsigned mode = 0;                 // the not-open kinds: its permission bits
  unsigned long long roomBytes = 0;  // fileSystemFull: the room left to this user
  bool noInodeLeft = false;          // fileSystemFull: the room is there, the inodes are not
  int error = 0;                     // the errno of the failed call, 0 when none failed

  bool operator==(const SharedDirectoryProblem&) const = default;

  // Each kind's stored name ("notAMember"), never changed once written; empty
  // for a value that is no kind. Every kind has one, so counting up from 0
  // until a name is empty meets every kind.
  static std::string_view kindName(Kind kind);

  // A compact JSON object, kept with a failure (a profile's lastError), and
  // read back; nullopt for anything else.
  std::string stored() const;
  static std::optional<SharedDirectoryProblem> fromStored(std::string_view text);

  // A short English line for logs and what(): the kind's name with its data,
  // never shown as the reason.
  std::string logLine() const;
};

}  // namespace vindle::storage
