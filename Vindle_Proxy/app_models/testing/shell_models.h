#pragma once

// The models around the main window's pages (the status footer, the tabs,
// the menu commands and the toasts) and the server list's, over fakes, for
// the widget tests and the screenshot tools. The clock stands still unless
// advanced, so toasts stay up.

#include "app_models/shell/main_interface_model.h"
#include "app_models/shell/menu_commands_model.h"
#include "app_models/shell/status_footer_model.h"
#include "app_models/testing/fakes.h"

namespace vindle::app::testing {

struct ShellModels : ServerListRig {
  FakeServers servers;
  StatusFooterModel footer{connection, servers, flags};
  MainInterfaceModel tabs{preferences};
  MenuCommandsModel commands{connection, tabs};
};

}  // namespace vindle::app::testing
