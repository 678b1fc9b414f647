#pragma once

// A main window over fakes of its models, for the widget tests.

#include "app/main_window.h"
#include "app_models/main_interface_model.h"
#include "app_models/menu_commands_model.h"
#include "app_models/status_footer_model.h"
#include "app_models/testing/fakes.h"
#include "app_models/toast_center.h"

namespace vindle::app::testing {

struct Shell {
  FakeConnection connection;
  FakeServers servers;
  FakeFlags flags;
  MemoryPreferences preferences;
  FakeScheduler clock;
  StatusFooterModel footer{connection, servers, flags};
  MainInterfaceModel tabs{preferences};
  ToastCenter toasts{clock};
  MenuCommandsModel commands{connection, tabs};
  MainWindow window{tabs, commands, footer, toasts};
};

}  // namespace vindle::app::testing
