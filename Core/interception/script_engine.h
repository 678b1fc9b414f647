// What a message script decides about one intercepted message. The script
// itself runs outside the interception server (one long-lived context per
// server in the scripting worker); the server sees only this interface.
#pragma once

#include "interception/http_message.h"

namespace vindle::interception {

struct ScriptAction {
  enum class Kind { modified_request, modified_response, passthrough, reject };
  Kind kind = Kind::passthrough;
  HttpRequest request;    // for modified_request
  HttpResponse response;  // for modified_response

  static ScriptAction passthrough() { return {}; }
  static ScriptAction reject() { return {Kind::reject, {}, {}}; }
};

class ScriptingEngine {
 public:
  virtual ~ScriptingEngine() = default;
  // One run of the loaded script for one message; called for one message at
  // a time per engine.
  virtual ScriptAction process_request(const HttpRequest& request) = 0;
  virtual ScriptAction process_response(const HttpResponse& response) = 0;
};

}  // namespace vindle::interception
