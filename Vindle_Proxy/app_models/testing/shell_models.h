#pragma once

// The models around the main window's pages (the status footer, the tabs,
// the menu commands and the toasts) over fakes, for the widget tests and the
// screenshot tools. The clock stands still unless advanced, so toasts stay up.

#include "app_models/main_interface_model.h"
#include "app_models/menu_commands_model.h"
#include "app_models/status_footer_model.h"
#include "app_models/testing/fakes.h"
#include "app_models/toast_center.h"

namespace vindle::app::testing {

struct ShellModels {
  FakeConnection connection;
  FakeServers servers;
  FakeFlags flags;
  MemoryPreferences preferences;
  FakeScheduler clock;
  StatusFooterModel footer{connection, servers, flags};
  MainInterfaceModel tabs{preferences};
  ToastCenter toasts{clock};
  MenuCommandsModel commands{connection, tabs};
};

}  // namespace vindle::app::testing
