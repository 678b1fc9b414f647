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
#include "common/process_services.h"
#include "common/unique_fd.h"

namespace vc::ssh {

struct KnownHosts::Table {
  std::mutex mutex;
  std::condition_variable changed;
  bool loaded = false;
  bool writable = false;
  std::string path;           // the file read last
  std::string path_override;  // the file set (empty: the default)
  std::map<std::string, std::string> entries;
  std::deque<std::pair<std::string, std::string>> pending;  // path, line
  bool writer_running = false;
  std::shared_ptr<const LogSink> log;  // the writer thread's sink
};

namespace {

using Table = KnownHosts::Table;

UniqueFd open_for_append(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    ::mkdir(path.substr(0, slash).c_str(), 0700);
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd) ::fchmod(fd.get(), 0600);
  return fd;
}

std::string path_of(const Table& t) { return !t.path_override.empty() ? t.path_override : default_known_hosts_path(); }

// Reads the file into t (its lock held).
void load_locked(Table& t) {
  t.path = path_of(t);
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

// The writer thread's body: it holds the table, which may outlast its owner.
void write_pending(const std::shared_ptr<Table>& table) {
  Table& t = *table;
  LogScope log(t.log.get());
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

}  // namespace

std::string bare_fingerprint(std::string f) {
  if (f.rfind("SHA256:", 0) == 0) f.erase(0, 7);
  while (!f.empty() && (f.back() == '=' || f.back() == ' ' || f.back() == '\n')) f.pop_back();
  return f;
}

std::string default_known_hosts_path() {
  const char* data = getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return std::string(data) + "/vindleproxy/ssh_known_hosts";
  const char* home = getenv("HOME");
  return std::string(home != nullptr && home[0] != '\0' ? home : "/root") + "/.local/share/vindleproxy/ssh_known_hosts";
}

KnownHosts::KnownHosts(std::shared_ptr<const LogSink> log) : table_(std::make_shared<Table>()) {
  table_->log = std::move(log);
}
KnownHosts::~KnownHosts() = default;

std::string KnownHosts::path() const {
  std::lock_guard lock(table_->mutex);
  return path_of(*table_);
}

void KnownHosts::set_path(const char* path) {
  Table& t = *table_;
  std::lock_guard lock(t.mutex);
  t.path_override = path != nullptr ? path : "";
  t.loaded = false;
  t.entries.clear();
}

void KnownHosts::load() {
  Table& t = *table_;
  std::lock_guard lock(t.mutex);
  load_locked(t);
}

std::string KnownHosts::fingerprint(const std::string& entry) {
  Table& t = *table_;
  std::lock_guard lock(t.mutex);
  if (!t.loaded) load_locked(t);  // only when no start or reload read it
  auto it = t.entries.find(entry);
  return it != t.entries.end() ? it->second : std::string();
}

bool KnownHosts::remember(const std::string& entry, const std::string& fingerprint) {
  Table& t = *table_;
  std::lock_guard lock(t.mutex);
  if (!t.loaded) load_locked(t);
  if (!t.writable) return false;
  t.entries[entry] = bare_fingerprint(fingerprint);
  t.pending.emplace_back(t.path, entry + " SHA256:" + bare_fingerprint(fingerprint) + "\n");
  if (!t.writer_running) {
    t.writer_running = true;
    std::thread([table = table_] { write_pending(table); }).detach();
  }
  return true;
}

void KnownHosts::wait_for_writes() {
  Table& t = *table_;
  std::unique_lock lock(t.mutex);
  t.changed.wait(lock, [&] { return !t.writer_running; });
}

}  // namespace vc::ssh

namespace vc {
std::unique_ptr<ssh::KnownHosts, ServiceDeleter> make_known_hosts(SharedLogSink log) {
  return std::unique_ptr<ssh::KnownHosts, ServiceDeleter>(new ssh::KnownHosts(std::move(log)));
}
void ServiceDeleter::operator()(ssh::KnownHosts* hosts) const noexcept { delete hosts; }
}  // namespace vc
