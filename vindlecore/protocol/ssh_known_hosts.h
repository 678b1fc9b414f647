// The SSH client's trust-on-first-use fingerprints. The known-hosts file is
// read once, off the loop, when the engine starts or reloads a configuration
// with such an outbound; sessions look entries up in memory. A key trusted
// on first use counts at once and is appended to the file (0600) by a writer
// thread, never on the loop. Lines: "[server]:port SHA256:<fingerprint>".
#pragma once

#include <memory>
#include <string>

namespace vc {
struct LogSink;
}

namespace vc::ssh {

// A fingerprint as compared: without "SHA256:" and base64 padding.
std::string bare_fingerprint(std::string fingerprint);
// $XDG_DATA_HOME (else ~/.local/share) then vindleproxy/ssh_known_hosts.
std::string default_known_hosts_path();

// The table of one services object (its engines' SSH sessions share it).
// Any thread.
class KnownHosts {
 public:
  // The writer's lines (a key it could not store) go to `log` (null: none).
  explicit KnownHosts(std::shared_ptr<const LogSink> log = nullptr);
  ~KnownHosts();
  KnownHosts(const KnownHosts&) = delete;
  KnownHosts& operator=(const KnownHosts&) = delete;

  // The file in use: the one set, or the default.
  std::string path() const;
  // Sets the file (empty or null: the default); the table is read again.
  void set_path(const char* path);
  // Reads the file in use now and checks it can be appended to (creating its
  // folders). Host thread, at start or reload.
  void load();
  // The fingerprint remembered for an entry (without "SHA256:"), or empty. A
  // table never loaded for the current file is loaded here first.
  std::string fingerprint(const std::string& entry);
  // Remembers a fingerprint now and queues its line for the file; false when
  // the file could not be opened for appending when it was loaded.
  bool remember(const std::string& entry, const std::string& fingerprint);
  // Waits until queued lines are written (tests, shutdown).
  void wait_for_writes();

  struct Table;

 private:
  std::shared_ptr<Table> table_;  // the writer thread holds it too
};

}  // namespace vc::ssh
