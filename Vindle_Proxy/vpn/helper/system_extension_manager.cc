#include "vpn/helper/system_extension_manager.h"

namespace vindle::vpn {

std::string SystemExtensionManager::SysexError::description() const {
  if (kind == Kind::activationFailed) return "The tunnel helper could not be installed: " + message;
  return "Vindle Proxy must be installed in a folder that only root can change (such as /usr/bin) before it can "
         "install its tunnel helper. Reinstall Vindle Proxy from its package, then open it again.";
}

SystemExtensionManager::SystemExtensionManager(Executor& main, Executor& worker, ActivationBackend& backend)
    : main_(main), worker_(worker), backend_(backend) {}

SystemExtensionManager::~SystemExtensionManager() { *alive_ = false; }

void SystemExtensionManager::setState(State state, std::string message) {
  state_ = state;
  failureMessage_ = std::move(message);
  for (const auto& observer : observers_) observer(state_);
}

void SystemExtensionManager::resolve(std::optional<SysexError> error) {
  // Taken out first: a waiter may start the next request.
  std::vector<Completion> waiters = std::move(waiters_);
  waiters_.clear();
  for (auto& waiter : waiters) waiter(error);
}

void SystemExtensionManager::finish(const ActivationOutcome& outcome) {
  switch (outcome.kind) {
    case ActivationOutcome::Kind::needsUserApproval:
      setState(State::needsUserApproval);
      resolve(std::nullopt);
      return;
    case ActivationOutcome::Kind::willCompleteAfterReboot:
      setState(State::needsReboot);
      resolve(std::nullopt);
      return;
    case ActivationOutcome::Kind::completed:
      setState(State::active);
      resolve(std::nullopt);
      return;
    case ActivationOutcome::Kind::failed:
      setState(State::failed, outcome.message);
      resolve(SysexError{SysexError::Kind::activationFailed, outcome.message});
      return;
  }
}

void SystemExtensionManager::activate(Completion completion) {
  if (!backend_.locationAccepted()) {
    setState(State::needsMoveToApplications);
    completion(SysexError{SysexError::Kind::notInApplicationsFolder, {}});
    return;
  }
  // A request is already in flight: this caller waits for the same answer
  // (a connect made while the start-up activation runs must not fail with
  // "not ready" only because it came second).
  if (!waiters_.empty()) {
    waiters_.push_back(std::move(completion));
    return;
  }
  setState(State::activating);
  waiters_.push_back(std::move(completion));
  worker_.post([this, alive = alive_] {
    ActivationOutcome outcome = backend_.activate();
    main_.post([this, alive, outcome] {
      if (*alive) finish(outcome);
    });
  });
}

void SystemExtensionManager::deactivate(Completion completion) {
  // A caller still waiting for an activation is released first rather than
  // left waiting for ever.
  resolve(std::nullopt);
  waiters_.push_back(std::move(completion));
  worker_.post([this, alive = alive_] {
    ActivationOutcome outcome = backend_.deactivate();
    main_.post([this, alive, outcome] {
      if (!*alive) return;
      if (outcome.kind == ActivationOutcome::Kind::failed) {
        setState(State::failed, outcome.message);
        resolve(SysexError{SysexError::Kind::activationFailed, outcome.message});
      } else {
        // A removed helper is not active any more.
        setState(State::unknown);
        resolve(std::nullopt);
      }
    });
  });
}

void SystemExtensionManager::openSystemSettings() { backend_.openSettings(); }

}  // namespace vindle::vpn
