// The engine's owner of a descriptor: the project's move-only UniqueFd.
#pragma once

#include "support/unique_fd.h"

namespace vc {
using vindle::UniqueFd;
}  // namespace vc
