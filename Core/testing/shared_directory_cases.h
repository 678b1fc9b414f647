#pragma once

// Every kind of the shared directory's problem with the English words the
// desktop program and the command line both give it: one table for the two
// tests, each of which also fails when a kind has no row here.

#include <string>
#include <vector>

#include "storage/shared_directory_problem.h"

namespace vindle::testing {

struct SharedDirectoryCase {
  const char* name;
  storage::SharedDirectoryProblem problem;
  const char* words;
};

inline std::vector<SharedDirectoryCase> sharedDirectoryCases() {
  using K = storage::SharedDirectoryProblem::Kind;
  auto at = [](K kind) {
    storage::SharedDirectoryProblem p;
    p.kind = kind;
    p.directory = "/var/lib/vindleproxy";
    p.user = "alice";
    p.owner = "root";
    p.group = "vindleproxy";
    p.mode = 02770;
    return p;
  };
  auto full = [&](unsigned long long room, bool noInode) {
    auto p = at(K::fileSystemFull);
    p.roomBytes = room;
    p.noInodeLeft = noInode;
    return p;
  };
  auto heldBy = [&](K kind, const char* group, unsigned mode) {
    auto p = at(kind);
    p.group = group;
    p.mode = mode;
    return p;
  };
  return {
      {"missing", at(K::missing),
       "the shared directory /var/lib/vindleproxy does not exist and alice cannot make it: as root, `vindleproxy "
       "helper install --user alice` makes it for the group \"vindleproxy\" and adds alice to that group; or set "
       "VINDLE_PROXY_INSTALL_DIRECTORY to a directory of alice's"},
      {"not a directory", at(K::notADirectory),
       "the shared directory /var/lib/vindleproxy is not a directory; or set VINDLE_PROXY_INSTALL_DIRECTORY to a "
       "directory of alice's"},
      {"root's alone", heldBy(K::notInSharedGroup, "root", 0700),
       "the shared directory /var/lib/vindleproxy (owner root, group root, mode 0700) is not open to alice: as root, "
       "`vindleproxy helper install --user alice` gives it to the group \"vindleproxy\" and adds alice to that group; "
       "or set VINDLE_PROXY_INSTALL_DIRECTORY to a directory of alice's"},
      {"not a member", at(K::notAMember),
       "the shared directory /var/lib/vindleproxy (owner root, group vindleproxy, mode 2770) is not open to alice: as "
       "root, `usermod --append --groups vindleproxy alice`, then log in again; or set "
       "VINDLE_PROXY_INSTALL_DIRECTORY to a directory of alice's"},
      {"joined since logging in", at(K::joinedSinceLogin),
       "the shared directory /var/lib/vindleproxy (owner root, group vindleproxy, mode 2770) is not open to alice "
       "yet: alice joined its group since logging in; log in again"},
      {"a member, still closed", heldBy(K::notOpen, "vindleproxy", 02750),
       "the shared directory /var/lib/vindleproxy (owner root, group vindleproxy, mode 2750) is not open to alice; or "
       "set VINDLE_PROXY_INSTALL_DIRECTORY to a directory of alice's"},
      {"full", full(200 * 1024 + 512, false),
       "the file system of the shared directory /var/lib/vindleproxy is full (200 KiB left): free some space and try "
       "again"},
      {"no inode left", full(8 << 20, true),
       "the file system of the shared directory /var/lib/vindleproxy is full (no inode left): free some space and try "
       "again"},
      // The data goes in as it is: a user without a name is its uid, and a
      // "%1" in a path stays as written.
      {"a uid and a path with a %", [&] {
         auto p = at(K::notADirectory);
         p.directory = "/srv/%1 store";
         p.user = "1001";
         return p;
       }(),
       "the shared directory /srv/%1 store is not a directory; or set VINDLE_PROXY_INSTALL_DIRECTORY to a directory "
       "of 1001's"},
  };
}

}  // namespace vindle::testing
