#pragma once

// The order of what a launch may raise over the window: the shared
// directory's problem (nothing can be kept) first, over the greeting too;
// the start-up check's "Can't Connect" (no helper yet, most likely for the
// same reason) only once that is answered and the greeting is over.

#include <QString>

#include <functional>
#include <optional>
#include <string>

#include "storage/shared_directory_problem.h"

namespace vindle::app {

class LaunchAlerts {
 public:
  // `holdConnectAlerts(true)` keeps the connect screen's alerts back,
  // `holdConnectAlerts(false)` lets them show; called only on a change.
  LaunchAlerts(bool greeting, std::function<void(bool)> holdConnectAlerts);

  // The storage alert's text for `problem` (nullopt: nothing to show); while
  // it is open the connect alerts wait.
  std::optional<QString> storageAlert(const std::optional<storage::SharedDirectoryProblem>& problem);
  void storageAlertAnswered();
  void greetingFinished();

  static QString storageAlertTitle();

 private:
  void update();

  bool greeting_;
  bool storageOpen_ = false;
  bool held_ = false;
  std::function<void(bool)> hold_;
};

}  // namespace vindle::app
