#pragma once

// Activation of the tunnel helper: makes sure vindleproxy-tunnel is installed
// and answering before the first connection, and keeps where that stands as
// one observable state.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/serial_queue.h"

namespace vindle::vpn {

// What one activation attempt came to (worked out off the main thread).
struct ActivationOutcome {
  enum class Kind {
    completed,                // the helper answers
    willCompleteAfterReboot,  // installed; the user must log in again to join the group
    needsUserApproval,        // the administrator authorization was dismissed or refused
    failed,
  };
  Kind kind = Kind::completed;
  std::string message;  // for failed
};

// How the helper gets installed and started on this machine.
class ActivationBackend {
 public:
  virtual ~ActivationBackend() = default;
  // Whether the helper lies in a location only root can change.
  virtual bool locationAccepted() = 0;
  // Installs and starts the helper as needed; blocking, runs on the worker.
  virtual ActivationOutcome activate() = 0;
  virtual ActivationOutcome deactivate() = 0;
  // Where the user approves the helper (the polkit agent); may do nothing.
  virtual bool openSettings() = 0;
};

class SystemExtensionManager {
 public:
  enum class State { unknown, activating, needsUserApproval, active, needsReboot, needsMoveToApplications, failed };

  struct SysexError {
    enum class Kind { activationFailed, notInApplicationsFolder };
    Kind kind;
    std::string message;
    std::string description() const;
  };
  using Completion = std::function<void(std::optional<SysexError>)>;

  // Runs on `main`; the backend's blocking work runs on `worker`.
  SystemExtensionManager(Executor& main, Executor& worker, ActivationBackend& backend);
  ~SystemExtensionManager();

  State state() const { return state_; }
  const std::string& failureMessage() const { return failureMessage_; }
  void addStateObserver(std::function<void(State)> observer) { observers_.push_back(std::move(observer)); }

  // A call while a request is in flight makes no new request: it waits for
  // the answer of the one in flight.
  void activate(Completion completion);
  void deactivate(Completion completion);
  void openSystemSettings();

 private:
  void finish(const ActivationOutcome& outcome);
  void setState(State state, std::string message = {});
  void resolve(std::optional<SysexError> error);

  Executor& main_;
  Executor& worker_;
  ActivationBackend& backend_;
  State state_ = State::unknown;
  std::string failureMessage_;
  // Callers waiting for the request in flight; all get its answer.
  std::vector<Completion> waiters_;
  std::vector<std::function<void(State)>> observers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vindle::vpn
