#include "enginehost/cron_scheduler.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "model/cron_expression.h"
#include "support/unique_fd.h"
#include "support/uuid.h"

namespace vindle::enginehost {

namespace {
using Time = std::chrono::system_clock::time_point;
}  // namespace

struct CronScheduler::Impl : std::enable_shared_from_this<Impl> {
  struct Entry {
    CronScriptConfig script;
    model::CronExpression expression;
    Time deadline;
  };

  std::shared_ptr<scripting::ScriptRunner> host;
  Log log;
  Now now;

  // Posted work; guarded by `mutex`.
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  bool stopping = false;
  UniqueFd wake{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  UniqueFd timer{timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK)};
  // Started with the first work posted: a helper without cron scripts has
  // no thread for them. Guarded by `mutex`; its id is read without.
  std::thread thread;
  std::atomic<std::thread::id> threadId{};

  // Loop thread only.
  std::map<std::string, Entry> entries;
  std::set<std::string> running;
  std::int64_t generation = 0;

  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
      tasks.push_back(std::move(task));
      if (!thread.joinable()) {
        thread = std::thread([this] {
          ::pthread_setname_np(::pthread_self(), "cron.scheduler");
          loop();
        });
        threadId.store(thread.get_id(), std::memory_order_release);
      }
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake.get(), &one, sizeof one);
  }

  void sync(const std::function<void()>& task) {
    if (std::this_thread::get_id() == threadId.load(std::memory_order_acquire)) {
      task();
      return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    post([&] {
      task();
      done.set_value();
    });
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
    }
    finished.wait();
  }

  void loop() {
    for (;;) {
      pollfd fds[2] = {{wake.get(), POLLIN, 0}, {timer.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[0].revents & POLLIN) {
        std::uint64_t count = 0;
        [[maybe_unused]] auto n = ::read(wake.get(), &count, sizeof count);
      }
      std::deque<std::function<void()>> batch;
      {
        std::lock_guard lock(mutex);
        batch.swap(tasks);
        if (stopping && batch.empty()) return;
      }
      for (auto& task : batch) task();
      if (fds[1].revents & POLLIN) {
        std::uint64_t expirations = 0;
        // ECANCELED: the clock was set. The deadlines are wall-clock times,
        // so serving what is due and arming again is all it takes.
        [[maybe_unused]] auto n = ::read(timer.get(), &expirations, sizeof expirations);
        serveDue();
      }
    }
  }

  void arm() {
    itimerspec spec{};
    if (!entries.empty()) {
      Time earliest = Time::max();
      for (const auto& [key, entry] : entries) earliest = std::min(earliest, entry.deadline);
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(earliest.time_since_epoch()).count();
      spec.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
      spec.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
      if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
    }
    timerfd_settime(timer.get(), TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr);
  }

  void logInvalid(const CronScriptConfig& script) {
    log("[CRON] script has invalid cron expression: " + script.schedule + " (" + script.name + ")");
  }

  // Sets the script's next deadline after `from`; drops it when there is none.
  void armNext(const CronScriptConfig& script, const model::CronExpression& expression, Time from) {
    std::string key = runKey(script);
    auto next = expression.nextDate(from);
    if (!next) {
      logInvalid(script);
      entries.erase(key);
      return;
    }
    entries.insert_or_assign(key, Entry{script, expression, *next});
  }

  void scheduleAll(const std::vector<CronScriptConfig>& scripts) {
    cancelAll();
    const Time start = now();
    for (const auto& script : scripts) {
      auto parsed = model::CronExpression::parse(script.schedule);
      if (auto* expression = std::get_if<model::CronExpression>(&parsed)) {
        armNext(script, *expression, start);
      } else {
        logInvalid(script);
      }
    }
    if (!scripts.empty()) log("[CRON] " + std::to_string(entries.size()) + " script(s) scheduled");
    arm();
  }

  void cancelAll() {
    ++generation;
    entries.clear();
    running.clear();
    arm();
  }

  void serveDue() {
    const Time current = now();
    std::vector<std::string> due;
    for (const auto& [key, entry] : entries) {
      if (entry.deadline <= current) due.push_back(key);
    }
    for (const auto& key : due) {
      auto it = entries.find(key);
      if (it == entries.end()) continue;
      Entry entry = it->second;
      runScript(entry.script, key);
      armNext(entry.script, entry.expression, std::max(current, entry.deadline));
    }
    arm();
  }

  void runScript(const CronScriptConfig& script, const std::string& key) {
    if (running.count(key)) {
      log("[CRON] script is not ready, skip cron: " + script.name);
      return;
    }
    running.insert(key);
    log("[CRON] script run by scheduler: " + script.name);
    scripting::ScriptItemConfig item;
    item.name = script.name;
    item.type = scripting::ScriptKind::cron;
    item.scriptPath = script.scriptPath;
    item.argument = script.argument;
    item.timeout = script.timeout;
    item.maxSize = scripting::ScriptItemConfig::kStandardMaxSize;
    item.engine = "jsc";
    scripting::ScriptMessageData message;
    message.method = "GET";
    message.version = "HTTP/1.1";
    message.id = Uuid::random().string();
    std::weak_ptr<Impl> weak = weak_from_this();
    const std::int64_t stamp = generation;
    host->run(item, scripting::ScriptKind::cron, message,
              [weak, stamp, key, name = script.name, logLine = log](scripting::ScriptOutcome outcome) {
                if (outcome.timedOut) logLine("[CRON] script has timed out: " + name);
                auto self = weak.lock();
                if (!self) return;
                self->post([self = self.get(), stamp, key] {
                  if (stamp == self->generation) self->running.erase(key);
                });
              });
  }

  // True once work was posted (what is scheduled lives on the thread).
  bool started() {
    std::lock_guard lock(mutex);
    return thread.joinable();
  }

  void stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake.get(), &one, sizeof one);
    if (thread.joinable()) thread.join();
  }
};

CronScheduler::CronScheduler(std::shared_ptr<scripting::ScriptRunner> host, Log log, Now now)
    : impl_(std::make_shared<Impl>()) {
  impl_->host = host ? std::move(host) : std::make_shared<scripting::NoScriptRunner>();
  impl_->log = log ? std::move(log) : [](std::string_view) {};
  impl_->now = now ? std::move(now) : [] { return std::chrono::system_clock::now(); };
}

CronScheduler::~CronScheduler() { impl_->stop(); }

// Before its thread starts nothing is scheduled or running: no scripts to
// schedule, a cancel, a count or a check need no thread.
void CronScheduler::schedule(const std::vector<CronScriptConfig>& scripts) {
  if (scripts.empty() && !impl_->started()) return;
  impl_->sync([&] { impl_->scheduleAll(scripts); });
}

void CronScheduler::cancelAll() {
  if (!impl_->started()) return;
  impl_->sync([&] { impl_->cancelAll(); });
}

std::size_t CronScheduler::scheduledCount() {
  if (!impl_->started()) return 0;
  std::size_t count = 0;
  impl_->sync([&] { count = impl_->entries.size(); });
  return count;
}

void CronScheduler::checkDue() {
  if (!impl_->started()) return;
  impl_->sync([&] { impl_->serveDue(); });
}

std::string CronScheduler::runKey(const CronScriptConfig& script) {
  return script.name + '\x01' + script.schedule + '\x01' + script.scriptPath;
}

}  // namespace vindle::enginehost
