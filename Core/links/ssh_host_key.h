#pragma once

// SSH host keys as people copy them: a SHA-256 fingerprint as `ssh-keygen -l`
// prints it ("SHA256:" and unpadded base64), or a public key as written in
// known_hosts, authorized_keys or a .pub file ("[host] type base64 [comment]").

#include <optional>
#include <string>
#include <string_view>

namespace vindle::links {

struct SshHostKey {
  std::string fingerprint;  // "SHA256:" and 43 base64 characters
  std::string algorithms;   // host key algorithms that give this key; empty for a bare fingerprint
};

// The key a text names, or nothing when it is neither form (or the key blob
// does not hold its own type name). Several keys separated by commas or line
// breaks: the first one read.
std::optional<SshHostKey> readSshHostKey(std::string_view text);

}  // namespace vindle::links
