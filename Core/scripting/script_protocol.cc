#include "scripting/script_protocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "support/base64.h"

namespace vindle::scripting {
namespace {

constexpr std::string_view kKindNames[] = {"http-request", "http-response", "cron", "event", "rule", "dns"};

std::string text(const Json& j, const char* key, std::string fallback = {}) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : fallback;
}

double number(const Json& j, const char* key, double fallback) {
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<double>() : fallback;
}

bool flag(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

std::map<std::string, std::string> headers(const Json& j, const char* key) {
  std::map<std::string, std::string> out;
  auto it = j.find(key);
  if (it == j.end() || !it->is_object()) return out;
  for (const auto& [name, value] : it->items()) {
    if (value.is_string()) out[name] = value.get<std::string>();
  }
  return out;
}

std::vector<std::uint8_t> body(const Json& j, const char* key) {
  auto decoded = base64Decode(text(j, key));
  if (!decoded) return {};
  return std::vector<std::uint8_t>(decoded->begin(), decoded->end());
}

std::string body64(const std::vector<std::uint8_t>& bytes) {
  return base64Encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Json headerObject(const std::map<std::string, std::string>& h) {
  Json out = Json::object();
  for (const auto& [name, value] : h) out[name] = value;
  return out;
}

constexpr std::string_view kOutcomeNames[] = {"passthrough", "modifiedRequest", "mockResponse", "modifiedResponse"};

}  // namespace

std::string_view kindName(ScriptKind kind) { return kKindNames[static_cast<int>(kind)]; }

std::optional<ScriptKind> kindNamed(std::string_view name) {
  for (int i = 0; i < 6; ++i) {
    if (kKindNames[i] == name) return static_cast<ScriptKind>(i);
  }
  return std::nullopt;
}

std::string_view outcomeName(ScriptOutcome::Kind kind) { return kOutcomeNames[static_cast<int>(kind)]; }

Json toJSON(const ScriptItemConfig& c) {
  return {{"name", c.name},         {"type", kindName(c.type)},   {"scriptPath", c.scriptPath},
          {"pattern", c.pattern},   {"argument", c.argument},     {"timeout", c.timeout},
          {"requiresBody", c.requiresBody}, {"binaryBodyMode", c.binaryBodyMode}, {"maxSize", c.maxSize},
          {"engine", c.engine}};
}

Json toJSON(const ScriptMessageData& m) {
  return {{"url", m.url},         {"method", m.method}, {"status", m.status},     {"version", m.version},
          {"headers", headerObject(m.headers)}, {"body64", body64(m.body)}, {"id", m.id}};
}

Json toJSON(const ScriptOutcome& o) {
  Json out = {{"kind", outcomeName(o.kind)}};
  switch (o.kind) {
    case ScriptOutcome::Kind::modifiedRequest:
      out["message"] = toJSON(o.message);
      break;
    case ScriptOutcome::Kind::mockResponse:
    case ScriptOutcome::Kind::modifiedResponse:
      out["status"] = o.status;
      out["headers"] = headerObject(o.headers);
      out["body64"] = body64(o.body);
      break;
    case ScriptOutcome::Kind::passthrough:
      break;
  }
  if (o.timedOut) out["timedOut"] = true;
  return out;
}

std::optional<ScriptItemConfig> configFromJSON(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  ScriptItemConfig c;
  c.name = text(j, "name");
  auto kind = kindNamed(text(j, "type", "http-request"));
  if (!kind) return std::nullopt;
  c.type = *kind;
  c.scriptPath = text(j, "scriptPath");
  c.pattern = text(j, "pattern");
  c.argument = text(j, "argument");
  c.timeout = number(j, "timeout", 10);
  c.requiresBody = flag(j, "requiresBody");
  c.binaryBodyMode = flag(j, "binaryBodyMode");
  c.maxSize = static_cast<std::int64_t>(number(j, "maxSize", 0));
  c.engine = text(j, "engine");
  return c;
}

std::optional<ScriptMessageData> messageFromJSON(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  ScriptMessageData m;
  m.url = text(j, "url");
  m.method = text(j, "method", "GET");
  double status = number(j, "status", 0);
  m.status = status >= -9.2e18 && status <= 9.2e18 ? static_cast<std::int64_t>(status) : 0;
  m.version = text(j, "version", "HTTP/1.1");
  m.headers = headers(j, "headers");
  m.body = body(j, "body64");
  m.id = text(j, "id");
  return m;
}

std::uint64_t frameRun(const Json& frame) {
  auto it = frame.find("run");
  return it != frame.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

std::int64_t frameGeneration(const Json& frame) {
  auto it = frame.find("gen");
  if (it == frame.end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return 0;
  return it->get<std::int64_t>();
}

std::optional<RunRequest> runRequestFromFrame(const Json& frame) {
  if (!frame.is_object()) return std::nullopt;
  RunRequest request;
  request.run = frameRun(frame);
  request.generation = frameGeneration(frame);
  auto kind = frame.find("kind");
  auto config = frame.find("config");
  auto message = frame.find("message");
  auto script = frame.find("script");
  auto environment = frame.find("environment");
  if (request.run == 0 || kind == frame.end() || !kind->is_string() || config == frame.end() ||
      message == frame.end())
    return std::nullopt;
  auto named = kindNamed(kind->get<std::string>());
  auto item = configFromJSON(*config);
  auto data = messageFromJSON(*message);
  if (!named || !item || !data) return std::nullopt;
  request.kind = *named;
  request.config = std::move(*item);
  request.message = std::move(*data);
  if (script != frame.end() && script->is_string()) request.script = script->get<std::string>();
  request.environment =
      environment != frame.end() && environment->is_object() ? *environment : Json(Json::object());
  return request;
}

std::optional<ScriptOutcome> outcomeFromJSON(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  std::string kind = text(j, "kind");
  ScriptOutcome o;
  int index = -1;
  for (int i = 0; i < 4; ++i) {
    if (kOutcomeNames[i] == kind) index = i;
  }
  if (index < 0) return std::nullopt;
  o.kind = static_cast<ScriptOutcome::Kind>(index);
  if (o.kind == ScriptOutcome::Kind::modifiedRequest) {
    auto it = j.find("message");
    auto message = it == j.end() ? std::nullopt : messageFromJSON(*it);
    if (!message) return std::nullopt;
    o.message = std::move(*message);
  } else if (o.kind != ScriptOutcome::Kind::passthrough) {
    double status = number(j, "status", 0);
    o.status = status >= -9.2e18 && status <= 9.2e18 ? static_cast<std::int64_t>(status) : 0;
    o.headers = headers(j, "headers");
    o.body = body(j, "body64");
  }
  o.timedOut = flag(j, "timedOut");
  return o;
}

std::optional<std::string> encodeFrame(const Json& object) {
  std::string payload;
  try {
    payload = object.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (payload.size() > kMaxFrameBytes) return std::nullopt;
  std::string out(4, '\0');
  const auto n = static_cast<std::uint32_t>(payload.size());
  out[0] = static_cast<char>(n >> 24);
  out[1] = static_cast<char>(n >> 16);
  out[2] = static_cast<char>(n >> 8);
  out[3] = static_cast<char>(n);
  return out + payload;
}

FrameReader::Status FrameReader::next(Json& out) {
  if (broken_) return Status::broken;
  if (buffered() < 4) return Status::needMore;
  const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + offset_);
  const std::uint32_t n = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
  if (n > kMaxFrameBytes) {
    broken_ = true;
    return Status::broken;
  }
  if (buffered() < 4 + std::size_t(n)) return Status::needMore;
  std::string_view payload(buffer_.data() + offset_ + 4, n);
  offset_ += 4 + n;
  if (offset_ == buffer_.size()) {
    buffer_.clear();
    offset_ = 0;
  } else if (offset_ > (1u << 20)) {
    buffer_.erase(0, offset_);
    offset_ = 0;
  }
  out = Json::parse(payload, nullptr, false);
  if (out.is_discarded() || !out.is_object()) {
    broken_ = true;
    return Status::broken;
  }
  return Status::frame;
}

bool writeFrame(int fd, const Json& object) {
  auto frame = encodeFrame(object);
  if (!frame) return false;
  std::size_t done = 0;
  while (done < frame->size()) {
    ssize_t n = ::send(fd, frame->data() + done, frame->size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 1000);
      continue;
    }
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool readFrame(int fd, FrameReader& reader, Json& out) {
  for (;;) {
    switch (reader.next(out)) {
      case FrameReader::Status::frame:
        return true;
      case FrameReader::Status::broken:
        return false;
      case FrameReader::Status::needMore:
        break;
    }
    char chunk[65536];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    if (n <= 0) return false;
    reader.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace vindle::scripting
