#pragma once

// The local-network servers of this installation behind the screens'
// LocalServerControl: each control owns one server of the Qt-free library and
// hands the server's own changes to the main thread.

#include <QString>

#include <functional>
#include <memory>

#include "app_models/lan/local_server_model.h"

namespace vindle::app {

// `onUpload` takes each file the Wi-Fi upload received, on the main thread;
// without it the upload is stored as it comes (with its remote scripts off).
std::unique_ptr<LocalServerControl> makeLocalServerControl(LocalShare kind,
                                                           std::function<void(const QString&)> onUpload = {});

}  // namespace vindle::app
