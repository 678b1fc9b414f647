#include "protocol/ssh_known_hosts.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "common/log.h"
#include "common/unique_fd.h"

namespace vc::ssh {
namespace {

struct Table {
  std::mutex mutex;
  std::condition_variable changed;
  bool loaded = false;
  bool writable = false;
  std::string path;
  std::map<std::string, std::string> entries;
  std::deque<std::pair<std::string, std::string>> pending;  // path, line
  bool writer_running = false;
};

// Lives for the whole process: the writer thread may outlast every caller.
Table& table() {
  static Table* t = new Table;
  return *t;
}

UniqueFd open_for_append(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    ::mkdir(path.substr(0, slash).c_str(), 0700);
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd) ::fchmod(fd.get(), 0600);
  return fd;
}

// Reads the file into t (its lock held).
void load_locked(Table& t) {
  t.path = known_hosts_path();
  t.entries.clear();
  if (FILE* f = fopen(t.path.c_str(), "re")) {
    char line[512];
    while (fgets(line, sizeof line, f) != nullptr) {
      char* space = strchr(line, ' ');
      if (space == nullptr) continue;
      *space = '\0';
      t.entries[line] = bare_fingerprint(space + 1);
    }
    fclose(f);
  }
  t.writable = static_cast<bool>(open_for_append(t.path));
  t.loaded = true;
}

void write_pending() {
  Table& t = table();
  std::unique_lock lock(t.mutex);
  while (!t.pending.empty()) {
    auto [path, line] = std::move(t.pending.front());
    t.pending.pop_front();
    lock.unlock();
    UniqueFd fd = open_for_append(path);
    bool ok = fd && ::write(fd.get(), line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (!ok) vc_logf(4, "[SSH] error: cannot store host key in %s", path.c_str());
    lock.lock();
  }
  t.writer_running = false;
  t.changed.notify_all();
}

std::string& path_override() {
  static std::string path;
  return path;
}

}  // namespace

std::string bare_fingerprint(std::string f) {
  if (f.rfind("SHA256:", 0) == 0) f.erase(0, 7);
  while (!f.empty() && (f.back() == '=' || f.back() == ' ' || f.back() == '\n')) f.pop_back();
  return f;
}

std::string known_hosts_path() {
  if (!path_override().empty()) return path_override();
  const char* data = getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return std::string(data) + "/vindleproxy/ssh_known_hosts";
  const char* home = getenv("HOME");
  return std::string(home != nullptr && home[0] != '\0' ? home : "/root") + "/.local/share/vindleproxy/ssh_known_hosts";
}

void set_known_hosts_path(const char* path) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  path_override() = path != nullptr ? path : "";
  t.loaded = false;
  t.entries.clear();
}

void load_known_hosts() {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  load_locked(t);
}

std::string known_fingerprint(const std::string& entry) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  if (!t.loaded) load_locked(t);  // only when no start or reload read it
  auto it = t.entries.find(entry);
  return it != t.entries.end() ? it->second : std::string();
}

bool remember_fingerprint(const std::string& entry, const std::string& fingerprint) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  if (!t.loaded) load_locked(t);
  if (!t.writable) return false;
  t.entries[entry] = bare_fingerprint(fingerprint);
  t.pending.emplace_back(t.path, entry + " SHA256:" + bare_fingerprint(fingerprint) + "\n");
  if (!t.writer_running) {
    t.writer_running = true;
    std::thread(&write_pending).detach();
  }
  return true;
}

void wait_for_known_hosts_writes() {
  Table& t = table();
  std::unique_lock lock(t.mutex);
  t.changed.wait(lock, [&] { return !t.writer_running; });
}

}  // namespace vc::ssh
