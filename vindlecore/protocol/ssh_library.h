// libssh (its libgcrypt flavour), loaded with the first SSH outbound rather
// than with the program. Linking it maps libssh, libgcrypt, libgpg-error and
// the Kerberos libraries (about 1.4 MiB resident) and runs libssh's
// initialiser at start in every process that links the engine. Every ssh_*
// function the SSH layer calls is a forwarder (ssh_library.cc) to the library
// opened here.
#pragma once

#include <string>

namespace vc::ssh {

// Opens libssh once for the process; true when it is there with every
// function the forwarders need, else false with the loader's reason in *why
// (when given). The SSH layer asks this before its first ssh_* call; a
// forwarder reached before a successful answer ends the process.
bool ssh_library_ready(std::string* why);

}  // namespace vc::ssh
