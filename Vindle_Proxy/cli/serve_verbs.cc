#include <ostream>

#include "cli/verbs.h"

namespace vindle::cli {

void addServeVerbs(CommandLine& commandLine) {
  commandLine.add({
      .name = "serve",
      .arguments = "",
      .summary = "run the local HTTP and SOCKS5 proxy in the foreground",
      .options = {{"port", true, "listen on this port instead of the stored setting"},
                  {"server", true, "relay through the stored server with this id"},
                  {"config", true, "run the given engine configuration file"}},
      .run =
          [](Invocation& inv) {
            inv.err << "vindleproxy serve: the proxy engine is not part of this build yet; nothing to serve.\n";
            return kExitOk;
          },
  });
}

}  // namespace vindle::cli
