// `mitm-server`: the HTTPS interception server on 127.0.0.1 for a diagnostic
// run. Nothing else starts it; it runs until SIGINT or SIGTERM.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <openssl/mem.h>

#include <charconv>
#include <fstream>
#include <memory>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "certs/certificate_manager.h"
#include "cli/verbs.h"
#include "interception/interception_server.h"
#include "interception/rewrite.h"
#include "interception/worker_script_engine.h"
#include "net/subscription_networking.h"
#include "scripting/script_host.h"
#include "storage/file_logger.h"
#include "storage/settings_store.h"
#include "storage/sqlite_store.h"
#include "support/system_log.h"
#include "vindlecore/interception_tls.h"
#include "vindlecore/vindlecore.h"

namespace vindle::cli {

namespace {

using namespace vindle::interception;

std::optional<std::uint16_t> portOption(const std::string& text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Rules from a JSON array file; false after saying why.
bool loadRules(Invocation& in, const std::string& path, RewriteEngine& engine) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  if (!file) {
    in.err << "vindleproxy mitm-server: cannot read " << path << "\n";
    return false;
  }
  auto json = nlohmann::json::parse(text.str(), nullptr, false);
  if (!json.is_array()) {
    in.err << "vindleproxy mitm-server: " << path << " is not a JSON array of rules\n";
    return false;
  }
  for (std::size_t i = 0; i < json.size(); ++i) {
    std::string why;
    auto rule = rule_from_json(json[i], &why);
    if (!rule || !engine.add_rule(std::move(*rule), &why)) {
      in.err << "vindleproxy mitm-server: rule " << i << ": " << why << "\n";
      return false;
    }
  }
  return true;
}

// The message script's text; nullopt after saying why.
std::optional<std::string> readScript(Invocation& in, const std::string& path) {
  constexpr std::streamsize kMaxScriptBytes = 8 << 20;
  std::ifstream file(path, std::ios::binary);
  std::string text(static_cast<std::size_t>(kMaxScriptBytes) + 1, '\0');
  file.read(text.data(), kMaxScriptBytes + 1);
  if (file.bad() || !file.is_open()) {
    in.err << "vindleproxy mitm-server: cannot read " << path << "\n";
    return std::nullopt;
  }
  if (file.gcount() > kMaxScriptBytes) {
    in.err << "vindleproxy mitm-server: " << path << " is larger than 8 MiB\n";
    return std::nullopt;
  }
  text.resize(static_cast<std::size_t>(file.gcount()));
  return text;
}

std::string bodyText(const Bytes& body) { return std::string(body.begin(), body.end()); }

int runMitmServer(Invocation& in) {
  auto port = portOption(in.option("port").value_or(""));
  if (!port) {
    in.err << "vindleproxy mitm-server: --port takes 0..65535\n";
    return kExitUsage;
  }
  RewriteEngine rules;
  if (auto path = in.option("rules"); path && !loadRules(in, *path, rules)) return kExitUsage;
  std::optional<std::string> script;
  if (auto path = in.option("script")) {
    script = readScript(in, *path);
    if (!script) return kExitUsage;
  }
  std::chrono::milliseconds scriptTimeout{10000};
  if (auto text = in.option("script-timeout")) {
    unsigned seconds = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), seconds);
    if (ec != std::errc() || end != text->data() + text->size() || seconds == 0 || seconds > 3600) {
      in.err << "vindleproxy mitm-server: --script-timeout takes 1..3600 seconds\n";
      return kExitUsage;
    }
    scriptTimeout = std::chrono::seconds(seconds);
  }
  // The root is read before serving (no file I/O on the loop later) and
  // installed where the engine's interception makes its leaves, as the
  // tunnel does.
  std::unique_ptr<vc_interception_services_t, decltype(&vc_interception_services_free)> interception(
      vc_interception_services_new(), &vc_interception_services_free);
  if (!interception) return kExitFailure;
  try {
    auto [certificate, key] = in.services.certificates().exportRootCADER();
    int installed = vc_mitm_set_ca(interception.get(), certificate.data(), certificate.size(), key.bytes.data(), key.bytes.size());
    OPENSSL_cleanse(key.bytes.data(), key.bytes.size());
    if (installed != 0) {
      in.err << "vindleproxy mitm-server: the interception root cannot be used\n";
      return kExitFailure;
    }
  } catch (const std::exception& e) {
    in.err << "vindleproxy mitm-server: " << e.what() << "\n";
    return kExitFailure;
  }

  ServerOptions options;
  options.port = *port;
  options.interception = interception.get();
  if (auto mark = in.option("mark")) {
    unsigned long value = 0;
    auto [end, ec] = std::from_chars(mark->data(), mark->data() + mark->size(), value);
    if (ec != std::errc() || end != mark->data() + mark->size() || value == 0 || value > 0xFFFFFFFFul) {
      in.err << "vindleproxy mitm-server: --mark takes 1..4294967295\n";
      return kExitUsage;
    }
    options.bypass_mark = static_cast<std::uint32_t>(value);
  }
  options.trust_file = in.option("ca").value_or("");
  options.services.rewrite = rules.empty() ? nullptr : &rules;
  storage::FileLogger& fileLog = in.services.log();
  storage::SQLiteStore& database = in.services.database();
  storage::AppGroupStore& settings = in.services.settings();
  options.services.log = [&fileLog](std::string_view level, const std::string& text) { fileLog.log(text, level); };
  {
    auto policy = storage::httpLogPolicyFromSettings(settings);
    database.setHTTPLogPolicy(policy);
    options.services.reveal_credentials = policy.revealCredentials;
  }
  options.services.on_exchange = [&database](const Exchange& e) {
    storage::HTTPRequestLog log;
    log.id = Uuid::random();
    log.timestamp = Date::now();
    log.url = e.url;
    log.method = e.method;
    log.requestHeaders = e.request_headers;
    log.requestBody = bodyText(e.request_body);
    log.statusCode = e.status_code;
    log.responseHeaders = e.response_headers;
    log.responseBody = bodyText(e.response_body);
    database.logHTTPRequest(log);
  };

  // The message script runs in a script worker of this process, like the
  // helper's scripts: one context for the server's life.
  std::optional<net::HttpSubscriptionNetworking> network;
  std::shared_ptr<scripting::ScriptHost> scriptHost;
  std::unique_ptr<WorkerScriptingEngine> scripts;
  if (script) {
    network.emplace(net::HttpNetworkingOptions{std::nullopt,
                                               options.bypass_mark ? std::optional(options.bypass_mark) : std::nullopt,
                                               std::nullopt});
    scripting::ScriptHostOptions hostOptions;
    hostOptions.network = &*network;
    hostOptions.allowLocalTargets = [&settings] { return scripting::allowLocalTargetsSetting(settings); };
    hostOptions.log = [](std::string_view line, std::string_view level) {
      systemLog("com.tassowe.vindleproxy.core", "JSScriptingEngine",
                level == "ERROR" ? SystemLogLevel::error : SystemLogLevel::info, line);
    };
    scriptHost = std::make_shared<scripting::ScriptHost>(std::move(hostOptions));
    if (!scriptHost->startWorker()) {
      in.err << "vindleproxy mitm-server: cannot start the script worker\n";
      return kExitFailure;
    }
    scripts = std::make_unique<WorkerScriptingEngine>(scriptHost, scriptTimeout, options.services.log);
    scripts->load_script(std::move(*script));
    options.services.script = scripts.get();
    options.script_wait = scriptTimeout;
  }

  boost::asio::io_context io;
  InterceptionServer server(io, options);
  try {
    std::uint16_t bound = server.start();
    in.out << bound << std::endl;
  } catch (const std::exception& e) {
    in.err << "vindleproxy mitm-server: cannot listen on 127.0.0.1:" << *port << ": " << e.what() << "\n";
    return kExitFailure;
  }
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) {
    server.stop();
    io.stop();
  });
  io.run();
  database.waitForPendingWrites();
  fileLog.flush();
  return kExitOk;
}

}  // namespace

void addMitmVerbs(CommandLine& commandLine) {
  commandLine.add({"mitm-server", "",
                   "run the HTTPS interception server on 127.0.0.1 until stopped (diagnostics); prints the bound port",
                   {{"port", true, "port to listen on, 0 for any (required)"},
                    {"rules", true, "JSON array of header and body rewrite rules"},
                    {"ca", true, "verify servers against this PEM bundle instead of the system's"},
                    {"mark", true, "SO_MARK of connections to servers (the tunnel's bypass mark; needs CAP_NET_ADMIN)"},
                    {"script", true, "JavaScript file judging each request and response ($request, $response, $done)"},
                    {"script-timeout", true, "seconds a message may wait for the script (default 10)"}},
                   0, 0, runMitmServer});
}

}  // namespace vindle::cli
