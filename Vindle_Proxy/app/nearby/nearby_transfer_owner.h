#pragma once

// A nearby transfer service over the system's Avahi daemon, owning both.

#include <memory>

#include "nearby/nearby_transfer_service.h"
#include "support/serial_queue.h"

namespace vindle::app {

std::unique_ptr<nearby::NearbyTransfer> makeNearbyTransfer(Executor& main);

}  // namespace vindle::app
