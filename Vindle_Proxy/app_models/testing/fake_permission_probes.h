#pragma once

// Permission probes answering from a table; the helper install is held until
// the test finishes it, and then grants what it fixes.

#include <functional>
#include <map>

#include "app_models/settings/permissions_model.h"

namespace vindle::app::testing {

class FakePermissionProbes final : public PermissionProbes {
 public:
  std::map<AppPermission, PermissionState> states;
  int probes = 0;  // reads of the system, the browsers' stores included
  int installs = 0;
  std::function<void()> pendingInstall;
  BrowserTrust browsers;  // no root: the browsers' row stays hidden

  PermissionState probe(AppPermission permission) override {
    ++probes;
    auto found = states.find(permission);
    return found == states.end() ? PermissionState::unavailable : found->second;
  }
  BrowserTrust browserTrust() override {
    ++probes;
    return browsers;
  }
  void installHelper(std::function<void()> done) override {
    ++installs;
    pendingInstall = std::move(done);
  }
  // The installer ends; `fixed`: it started the unit and added the person.
  void finishInstall(bool fixed) {
    if (fixed) {
      states[AppPermission::helper] = PermissionState::granted;
      states[AppPermission::group] = PermissionState::granted;
    }
    auto done = std::move(pendingInstall);
    pendingInstall = nullptr;
    if (done) done();
  }
};

}  // namespace vindle::app::testing
