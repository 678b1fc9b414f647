#pragma once

#include <string_view>

namespace vindle {

// Which deliverable this process is. Set once at start-up by main(); the storage
// layer decides who may write what from this, never from the user id (tests and
// containers run everything as root).
enum class ProcessRole {
  application,    // the desktop application and the vindleproxy command line
  tunnelHelper,   // vindleproxy-tunnel, the privileged helper
};

void setProcessRole(ProcessRole role);
ProcessRole processRole();
bool isTunnelHelper();
std::string_view processRoleName(ProcessRole role);

}  // namespace vindle
