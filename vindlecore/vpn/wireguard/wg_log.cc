// The tunnel's log events go to the log of the engine whose loop runs the
// tunnel (elsewhere the calling thread's sink) with the "[WG]" tag: each engine
// keeps its own WireGuard lines.
#include <stdarg.h>
#include <stdio.h>

#include "common/log.h"
#include "vpn/wireguard/wg_tunnel.h"

namespace vc::wg {

void log_event(int level, const char* format, ...) {
  if (!thread_log_enabled(level)) return;
  char message[384];
  va_list ap;
  va_start(ap, format);
  vsnprintf(message, sizeof message, format, ap);
  va_end(ap);
  vc_logf(level, "[WG] %s", message);
}

}  // namespace vc::wg
