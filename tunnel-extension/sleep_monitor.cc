#include "sleep_monitor.h"

#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace vindle::tunnel {
namespace {

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kLoginPath = "/org/freedesktop/login1";
constexpr const char* kLoginManager = "org.freedesktop.login1.Manager";

UniqueFd takeInhibitor(sd_bus* bus) {
  sd_bus_error error{};  // SD_BUS_ERROR_NULL, which is a C compound literal
  sd_bus_message* reply = nullptr;
  int result = sd_bus_call_method(bus, kLogin, kLoginPath, kLoginManager, "Inhibit", &error, &reply, "ssss",
                                  "sleep", "vindleproxy-tunnel", "Tunnel bookkeeping before sleep", "delay");
  sd_bus_error_free(&error);
  UniqueFd fd;
  int raw = -1;
  if (result >= 0 && sd_bus_message_read(reply, "h", &raw) >= 0 && raw >= 0) fd.reset(::fcntl(raw, F_DUPFD_CLOEXEC, 3));
  sd_bus_message_unref(reply);
  return fd;
}

struct Context {
  std::function<void(bool)>* onSleep;
  sd_bus* bus;
  UniqueFd inhibitor;
};

int onPrepareForSleep(sd_bus_message* message, void* data, sd_bus_error*) {
  auto* context = static_cast<Context*>(data);
  int sleeping = 0;
  if (sd_bus_message_read(message, "b", &sleeping) < 0) return 0;
  (*context->onSleep)(sleeping != 0);
  if (sleeping) context->inhibitor.reset();
  else if (!context->inhibitor) context->inhibitor = takeInhibitor(context->bus);
  return 0;
}

}  // namespace

SleepMonitor::~SleepMonitor() { stop(); }

std::error_code SleepMonitor::start(std::function<void(bool)> onSleep) {
  if (worker_.running()) return {};
  sd_bus* bus = nullptr;
  int result = sd_bus_open_system(&bus);
  if (result < 0) return {-result, std::generic_category()};
  onSleep_ = std::move(onSleep);
  bus_ = bus;
  if (auto error = worker_.start([this] { run(); })) {
    sd_bus_flush_close_unref(bus);
    bus_ = nullptr;
    return error;
  }
  return {};
}

void SleepMonitor::stop() {
  worker_.stop();
  if (bus_) sd_bus_flush_close_unref(static_cast<sd_bus*>(bus_));
  bus_ = nullptr;
}

void SleepMonitor::run() {
  auto* bus = static_cast<sd_bus*>(bus_);
  Context context{&onSleep_, bus, takeInhibitor(bus)};
  sd_bus_slot* slot = nullptr;
  if (sd_bus_match_signal(bus, &slot, kLogin, kLoginPath, kLoginManager, "PrepareForSleep", onPrepareForSleep,
                          &context) < 0)
    return;
  for (;;) {
    int result;
    while ((result = sd_bus_process(bus, nullptr)) > 0) {
    }
    if (result < 0) break;
    pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0}, {worker_.wakeFd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[1].revents) break;
  }
  sd_bus_slot_unref(slot);
}

}  // namespace vindle::tunnel
