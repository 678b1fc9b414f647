#include "vpn/system_extension_manager.h"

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
  if (!continuation_) return;
  Completion waiter = std::move(continuation_);
  continuation_ = nullptr;
  waiter(std::move(error));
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
  // A request is already in flight: its caller gets the answer.
  if (continuation_) {
    completion(std::nullopt);
    return;
  }
  setState(State::activating);
  continuation_ = std::move(completion);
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
  continuation_ = std::move(completion);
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
