// Entries between the engine's own parts (and its tests); hosts never call
// them, so they stay out of the public header.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "common/engine_record.h"
#include "tun/tun_io.h"
#include "vindlecore/vindlecore.h"
