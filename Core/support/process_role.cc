#include "support/process_role.h"

#include <atomic>

namespace vindle {
namespace {
std::atomic<ProcessRole> g_role{ProcessRole::application};
}

void setProcessRole(ProcessRole role) { g_role.store(role, std::memory_order_release); }

ProcessRole processRole() { return g_role.load(std::memory_order_acquire); }

bool isTunnelHelper() { return processRole() == ProcessRole::tunnelHelper; }

std::string_view processRoleName(ProcessRole role) {
  switch (role) {
    case ProcessRole::application: return "application";
    case ProcessRole::tunnelHelper: return "tunnel-helper";
  }
  return "application";
}

}  // namespace vindle
