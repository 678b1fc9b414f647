// The local-network servers from the terminal: `wifi-upload`, `ca serve` and
// `logs serve` each run one server in the foreground until SIGINT or SIGTERM,
// or until ten minutes pass without a request. What to open (and the upload
// code) is printed, a line at a time, as it changes.

#include <signal.h>

#include <atomic>
#include <charconv>
#include <ctime>
#include <ostream>

#include "cli/verbs.h"
#include "lan/share_server.h"
#include "lan/share_stores.h"
#include "storage/file_logger.h"

namespace vindle::cli {
namespace {

std::optional<std::uint16_t> portArgument(const std::string& text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

int serve(Invocation& in, lan::ShareKind kind, const char* verb) {
  std::optional<std::uint16_t> port;
  if (auto text = in.option("port")) {
    port = portArgument(*text);
    if (!port) {
      in.err << "vindleproxy " << verb << ": --port takes 0..65535\n";
      return kExitUsage;
    }
  }
  lan::LanServerOptions options;
  if (auto bind = in.option("bind")) options.bindAddress = *bind;

  // The signals wait for this thread alone: block them before the server's
  // thread starts so it inherits the mask.
  const sigset_t stopSignals = blockStopSignals();

  std::atomic<bool> changed{false};
  lan::ShareServer server(kind, lan::installedSources(), [&changed] { changed = true; }, options);
  if (auto ec = server.start(port)) {
    in.err << "vindleproxy " << verb << ": cannot listen on " << options.bindAddress << ":"
           << port.value_or(lan::defaultPort(kind)) << ": " << ec.message() << "\n";
    return kExitFailure;
  }
  in.out << "url: " << server.url() << std::endl;
  std::string code = server.code();
  if (!code.empty()) in.out << "code: " << code << std::endl;
  for (;;) {
    timespec wait{0, 200 * 1000 * 1000};
    if (sigtimedwait(&stopSignals, nullptr, &wait) > 0) break;
    if (!changed.exchange(false)) continue;
    if (!server.running()) {
      in.out << "stopped: no request for 10 minutes" << std::endl;
      break;
    }
    if (server.code() != code) {
      code = server.code();
      in.out << "code: " << code << std::endl;
    }
  }
  server.stop();
  in.services.log().flush();
  return kExitOk;
}

const std::vector<OptionSpec> kServeOptions = {
    {"port", true, "port to listen on (0: any free port)"},
    {"bind", true, "IPv4 address to listen on (default: every interface)"}};

}  // namespace

void addLanVerbs(CommandLine& commandLine) {
  commandLine.add({"wifi-upload", "",
                   "let a browser on the local network upload a .conf profile with the printed code (port 8080)",
                   kServeOptions, 0, 0, [](Invocation& in) { return serve(in, lan::ShareKind::wifiUpload, "wifi-upload"); }});
  commandLine.add({"ca serve", "",
                   "hand the interception root certificate (never its key) to the local network (port 8181)",
                   kServeOptions, 0, 0, [](Invocation& in) { return serve(in, lan::ShareKind::certificate, "ca serve"); }});
  commandLine.add({"logs serve", "",
                   "let a browser on the local network download the log and the servers without secrets (port 8788)",
                   kServeOptions, 0, 0, [](Invocation& in) { return serve(in, lan::ShareKind::logExport, "logs serve"); }});
}

}  // namespace vindle::cli
