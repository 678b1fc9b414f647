#include "enginehost/script_requests.h"

#include <algorithm>
#include <climits>

#include "http_body/http_body.h"
#include "links/link_text.h"
#include "support/json.h"
#include "support/text.h"
#include "support/uuid.h"

namespace vindle::enginehost {

std::optional<EngineScriptRequest> parseEngineScriptRequest(const std::string& requestJSON,
                                                            std::vector<std::uint8_t> body) {
  auto request = parseJSON(requestJSON);
  if (!request || !request->is_object()) return std::nullopt;
  auto reqId = request->find("reqId");
  if (reqId == request->end() || !reqId->is_number_integer()) return std::nullopt;
  std::uint64_t id = reqId->is_number_unsigned() ? reqId->get<std::uint64_t>()
                                                   : static_cast<std::uint64_t>(std::max<std::int64_t>(0, reqId->get<std::int64_t>()));
  if (id == 0) return std::nullopt;
  auto text = [&](const char* key, const char* fallback) {
    auto it = request->find(key);
    return (it != request->end() && it->is_string()) ? it->get<std::string>() : std::string(fallback);
  };
  auto flag = [&](const char* key) {
    auto it = request->find(key);
    return it != request->end() && it->is_number() && it->get<double>() != 0;
  };
  auto kind = request->find("kind");
  bool responsePhase = kind != request->end() && kind->is_number() && kind->get<double>() == 1;

  scripting::ScriptItemConfig item;
  item.type = responsePhase ? scripting::ScriptKind::httpResponse : scripting::ScriptKind::httpRequest;
  item.scriptPath = text("scriptPath", "");
  item.pattern = text("pattern", "");
  item.argument = text("argument", "");
  auto timeout = request->find("timeout");
  item.timeout = (timeout != request->end() && timeout->is_number()) ? timeout->get<double>() : 10.0;
  item.requiresBody = flag("requiresBody");
  item.binaryBodyMode = flag("binaryBodyMode");
  item.maxSize = scripting::ScriptItemConfig::kStandardMaxSize;
  item.engine = "jsc";

  scripting::ScriptMessageData message;
  message.url = text("url", "");
  message.method = text("method", "GET");
  message.version = "HTTP/1.1";
  message.id = Uuid::random().string();
  if (auto headers = request->find("headers"); headers != request->end() && headers->is_object()) {
    for (const auto& [name, value] : headers->items()) {
      if (value.is_string()) message.headers[name] = value.get<std::string>();
    }
  }
  bool passthroughNow = false;
  auto encoding = std::find_if(message.headers.begin(), message.headers.end(),
                               [](const auto& h) { return ascii::equalsIgnoringCase(h.first, "content-encoding"); });
  std::optional<std::string_view> encodingValue;
  if (encoding != message.headers.end()) encodingValue = encoding->second;
  DecodedBody decoded = decodeHTTPBody(body, encodingValue);
  if (decoded.result == DecodedBody::Result::decoded) {
    message.headers.erase(encoding);
    body = std::move(decoded.body);
  } else if (decoded.result == DecodedBody::Result::failed && !body.empty()) {
    // A body that cannot be shown to the script: the message passes as it is.
    passthroughNow = true;
  }
  message.body = std::move(body);
  return EngineScriptRequest{id, std::move(item), std::move(message), passthroughNow};
}

EngineScriptResult engineScriptResult(const scripting::ScriptOutcome& outcome) {
  auto headersText = [](const std::map<std::string, std::string>& headers) {
    try {
      Json object = Json::object();
      for (const auto& [name, value] : headers) object[name] = value;
      return object.dump();
    } catch (const std::exception&) {
      return std::string("{}");
    }
  };
  auto fitsStatus = [](std::int64_t status) { return status >= INT32_MIN && status <= INT32_MAX; };
  using Kind = scripting::ScriptOutcome::Kind;
  switch (outcome.kind) {
    case Kind::modifiedRequest:
      return {1, 0, outcome.message.url, outcome.message.method, headersText(outcome.message.headers), outcome.message.body};
    case Kind::mockResponse:
    case Kind::modifiedResponse:
      if (fitsStatus(outcome.status)) {
        return {outcome.kind == Kind::mockResponse ? 2 : 3, static_cast<int>(outcome.status), "", "",
                headersText(outcome.headers), outcome.body};
      }
      break;  // a status the engine cannot carry: pass through
    case Kind::passthrough:
      break;
  }
  return {0, 0, "", "", "{}", {}};
}

}  // namespace vindle::enginehost
