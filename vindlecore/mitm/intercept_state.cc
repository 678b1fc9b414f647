#include "mitm/intercept_state.h"

#include "common/host_settings.h"

namespace vc::mitm {

InterceptState::InterceptState(vc_interception_services& services, vc_loop_t* const* loop,
                               const HostDirectories* directories)
    : services_(services), directories_(directories), loop_(loop), rules_(std::make_shared<Rules>()) {}

std::string InterceptState::map_local_dir() const {
  return directories_ != nullptr ? directories_->map_local() : std::string();
}

std::shared_ptr<const Rules> InterceptState::rules() const {
  std::lock_guard lock(rules_mutex_);
  return rules_;
}

void InterceptState::install(std::shared_ptr<const Rules> rules) {
  if (!rules) rules = std::make_shared<Rules>();
  std::shared_ptr<const Rules> old;  // freed outside the lock
  std::lock_guard lock(rules_mutex_);
  old = std::move(rules_);
  rules_ = std::move(rules);
}

void InterceptState::set_capture_limits(int64_t message_cap, int64_t capture_budget) {
  message_cap_ = message_cap > 0 ? message_cap : kDefaultMessageCap;
  budget_ = capture_budget > 0 ? capture_budget : kDefaultCaptureBudget;
}

void InterceptState::held_sub(size_t n) {
  uint64_t cur = held_.load();
  while (!held_.compare_exchange_weak(cur, cur >= n ? cur - n : 0)) {
  }
}

void InterceptState::set_script_sink(vc_script_cb cb, void* ud) {
  sink_ud_.store(ud);
  sink_.store(cb);
}

vc_script_cb InterceptState::script_sink(void*& ud) const {
  vc_script_cb cb = sink_.load();
  ud = sink_ud_.load();
  return cb;
}

void install_rules(vc_engine_t* engine, const vc_config_t* config) {
  if (InterceptState* state = intercept_state_of(engine)) state->install(build_rules(config));
}

}  // namespace vc::mitm
