#pragma once

// A main window over fakes of its models, for the widget tests.

#include "app/shell/main_window.h"
#include "app_models/testing/shell_models.h"

namespace vindle::app::testing {

struct Shell : ShellModels {
  MainWindow window{tabs, commands, footer, toasts};
};

}  // namespace vindle::app::testing
