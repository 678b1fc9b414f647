#include "lan/share_server.h"

#include "lan/shown_address.h"
#include "support/named_value.h"
#include "support/system_log.h"

namespace vindle::lan {
namespace {

constexpr std::string_view kSubsystem = "com.tassowe.vindleproxy.app";

// What each kind of server logs under, calls itself and listens on by default.
struct KindRow {
  ShareKind kind;
  std::string_view category;
  std::string_view name;
  std::uint16_t port;
};
constexpr KindRow kKinds[] = {
    {ShareKind::wifiUpload, "WiFiUploadServer", "WiFi Upload server", 8080},
    {ShareKind::certificate, "LocalCAServer", "Local CA installer", 8181},
    {ShareKind::logExport, "LogExportServer", "Log export server", 8788},
};

const KindRow& rowOf(ShareKind kind) {
  static constexpr KindRow kNone{};
  return rowWith(kKinds, &KindRow::kind, kind, kNone);
}

std::string_view category(ShareKind kind) { return rowOf(kind).category; }
std::string_view serverName(ShareKind kind) { return rowOf(kind).name; }

// The three digits of a reply's status line.
std::string_view statusCode(std::string_view reply) { return reply.size() >= 12 ? reply.substr(9, 3) : ""; }

}  // namespace

std::uint16_t defaultPort(ShareKind kind) { return rowOf(kind).port; }

ShareServer::ShareServer(ShareKind kind, ShareSources sources, std::function<void()> onChange, LanServerOptions base,
                         const Clock& clock)
    : kind_(kind), sources_(std::move(sources)), onChange_(std::move(onChange)), base_(std::move(base)), clock_(clock) {
  base_.limits = kind == ShareKind::wifiUpload ? uploadLimits() : headOnlyLimits();
}

ShareServer::~ShareServer() { stop(); }

std::error_code ShareServer::start(std::optional<std::uint16_t> port) {
  if (running()) return {};
  stop();
  LanServerOptions options = base_;
  options.port = port.value_or(defaultPort(kind_));
  {
    std::lock_guard hold(lock_);
    if (kind_ == ShareKind::wifiUpload) gate_ = std::make_unique<UploadGate>(clock_);
    seenChanges_ = 0;
    if (kind_ == ShareKind::logExport) token_ = randomExportToken();
    host_ = options.bindAddress == "0.0.0.0" ? shownHostOfThisMachine() : options.bindAddress;
  }
  auto server = std::make_unique<LanServer>(
      options, [this](const RequestReader& request, const std::string& peer) { return answer(request, peer); },
      [this] {
        if (onChange_) onChange_();
      });
  if (auto ec = server->start()) {
    systemLog(kSubsystem, category(kind_), SystemLogLevel::error,
              std::string(serverName(kind_)) + " failed: " + ec.message());
    std::lock_guard hold(lock_);
    gate_.reset();
    token_.clear();
    return ec;
  }
  server_ = std::move(server);
  // The export's token stays out of the log.
  std::string shown = url();
  if (kind_ == ShareKind::logExport) shown = shown.substr(0, shown.find('/', 7));
  systemLog(kSubsystem, category(kind_), SystemLogLevel::info, std::string(serverName(kind_)) + " ready at " + shown);
  return {};
}

void ShareServer::stop() {
  if (server_) server_->stop();
  server_.reset();
  std::lock_guard hold(lock_);
  gate_.reset();
  token_.clear();
}

bool ShareServer::running() const { return server_ && server_->running(); }

std::string ShareServer::url() const {
  if (!running()) return {};
  std::lock_guard hold(lock_);
  std::string url = "http://" + host_ + ":" + std::to_string(server_->port());
  if (kind_ == ShareKind::certificate) url += "/";
  if (kind_ == ShareKind::logExport) url += "/" + token_ + "/";
  return url;
}

std::string ShareServer::code() const {
  if (!running()) return {};
  std::lock_guard hold(lock_);
  return gate_ ? gate_->code() : std::string();
}

std::string ShareServer::answer(const RequestReader& request, const std::string& peer) {
  switch (kind_) {
    case ShareKind::wifiUpload: {
      std::size_t changes = 0;
      std::string reply;
      {
        std::lock_guard hold(lock_);
        if (!gate_) return httpReply("503 Service Unavailable", "text/plain; charset=utf-8", "Stopped");
        reply = answerUpload(request, peer, *gate_, sources_.import);
        changes = gate_->codeChanges();
      }
      if (request.head().substr(0, 4) == "POST") {
        std::string_view status = statusCode(reply);
        const char* line = status == "200"   ? "WiFi Upload: successfully imported config"
                           : status == "403" ? "WiFi Upload: rejected - wrong code"
                           : status == "429" ? "WiFi Upload: rejected - too many wrong codes from one address"
                                             : "WiFi Upload: upload refused";
        systemLog(kSubsystem, category(kind_), status == "200" ? SystemLogLevel::info : SystemLogLevel::error, line);
      }
      if (changes != seenChanges_) {
        seenChanges_ = changes;
        if (onChange_) onChange_();
      }
      return reply;
    }
    case ShareKind::certificate: {
      std::string path = requestPath(request.data());
      systemLog(kSubsystem, category(kind_), SystemLogLevel::info, "Local CA installer request: " + path);
      return answerCertificate(path, sources_.certificate);
    }
    case ShareKind::logExport: {
      ExportSource source;
      {
        std::lock_guard hold(lock_);
        source.token = token_;
      }
      source.log = sources_.log;
      source.servers = sources_.servers;
      std::string path = requestPath(request.data());
      std::string reply = answerLogExport(path, source);
      // Which file was asked for, never the token of the address.
      std::string_view logged = statusCode(reply) == "200" ? std::string_view(path).substr(path.rfind('/')) : "(unknown)";
      systemLog(kSubsystem, category(kind_), SystemLogLevel::info, "Log export request: " + std::string(logged));
      return reply;
    }
  }
  return {};
}

}  // namespace vindle::lan
