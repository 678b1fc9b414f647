#pragma once

// The local-network servers of this installation behind the screens'
// LocalServerControl: each control owns one server of the Qt-free library and
// hands the server's own changes to the main thread.

#include <memory>

#include "app_models/local_server_model.h"

namespace vindle::app {

std::unique_ptr<LocalServerControl> makeLocalServerControl(LocalShare kind);

}  // namespace vindle::app
