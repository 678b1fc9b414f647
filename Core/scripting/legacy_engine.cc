#include "scripting/legacy_engine.h"

#include <map>
#include <vector>

#include "scripting/js_values.h"
#include "support/base64.h"
#include "support/url.h"

namespace vindle::scripting {

using namespace js;

namespace {

// The URL as the log shows it: without user or password.
std::string loggedURL(const std::string& url) {
  auto parsed = parseURL(url);
  if (!parsed || (!parsed->percentEncodedUser && !parsed->percentEncodedPassword)) return url;
  parsed->percentEncodedUser.reset();
  parsed->percentEncodedPassword.reset();
  return parsed->string();
}

bool formsURL(const std::string& url) {
  if (url.find_first_of(" \t\r\n") != std::string::npos) return false;
  auto parsed = parseURL(url);
  return parsed && !parsed->scheme.empty();
}

}  // namespace

struct LegacyEngine::Impl {
  struct Context {
    JSGlobalContextRef ctx = nullptr;
    std::string script;
    std::map<std::uint64_t, JSObjectRef> pending;  // call -> protected callback
  };
  enum Op { kLog, kNotification, kHTTPClient, kDone, kNothing };
  struct FunctionData {
    Impl* impl;
    std::uint64_t context;
    Op op;
    std::uint64_t run;  // for $done
  };

  LegacyServices& services;
  JSClassRef functionClass = nullptr;
  std::map<std::uint64_t, Context> contexts;
  std::map<std::uint64_t, std::uint64_t> callOwners;  // call -> context
  std::uint64_t nextCall = kFirstCall;
  std::uint64_t nextRun = 1;
  // The run being evaluated and its cell; 0 between runs.
  std::uint64_t currentRun = 0;
  bool currentIsResponse = false;
  std::optional<Json> cell;

  explicit Impl(LegacyServices& s) : services(s) {
    JSClassDefinition f = kJSClassDefinitionEmpty;
    f.className = "NativeFunction";
    f.callAsFunction = &Impl::callNative;
    f.finalize = [](JSObjectRef object) { delete static_cast<FunctionData*>(JSObjectGetPrivate(object)); };
    functionClass = JSClassCreate(&f);
  }

  ~Impl() {
    while (!contexts.empty()) close(contexts.begin()->first);
    JSClassRelease(functionClass);
  }

  JSObjectRef makeFunction(JSContextRef ctx, std::uint64_t context, Op op, std::uint64_t run = 0) {
    return JSObjectMake(ctx, functionClass, new FunctionData{this, context, op, run});
  }

  Context& open(std::uint64_t id) {
    auto [it, made] = contexts.try_emplace(id);
    if (!made) return it->second;
    Context& c = it->second;
    c.ctx = JSGlobalContextCreateInGroup(sharedContextGroup(), nullptr);
    JSObjectRef global = JSContextGetGlobalObject(c.ctx);
    setProperty(c.ctx, global, "log", makeFunction(c.ctx, id, kLog));
    setProperty(c.ctx, global, "$httpClient", makeFunction(c.ctx, id, kHTTPClient));
    setProperty(c.ctx, global, "$notification", makeFunction(c.ctx, id, kNotification));
    setProperty(c.ctx, global, "$done", makeFunction(c.ctx, id, kNothing));
    return c;
  }

  void close(std::uint64_t id) {
    auto it = contexts.find(id);
    if (it == contexts.end()) return;
    Context& c = it->second;
    for (auto& [call, callback] : c.pending) {
      JSValueUnprotect(c.ctx, callback);
      callOwners.erase(call);
    }
    JSGarbageCollect(c.ctx);
    JSGlobalContextRelease(c.ctx);
    contexts.erase(it);
  }

  void logException(JSContextRef ctx, JSValueRef exception) {
    if (!exception) return;
    services.legacyLog("ERROR", "JS Exception: " + toText(ctx, exception).value_or("(exception)"));
  }

  Json run(std::uint64_t id, bool response, const Json& view) {
    Json out = {{"calls", Json::array()}};
    auto it = contexts.find(id);
    if (it == contexts.end() || it->second.script.empty()) return out;
    Context& c = it->second;
    const std::uint64_t run = nextRun++;
    JSObjectRef global = JSContextGetGlobalObject(c.ctx);
    setProperty(c.ctx, global, "$done", makeFunction(c.ctx, id, kDone, run));
    setProperty(c.ctx, global, response ? "$response" : "$request", fromJSON(c.ctx, view));
    currentRun = run;
    currentIsResponse = response;
    cell.reset();
    JSText source(c.script);
    JSValueRef exception = nullptr;
    JSEvaluateScript(c.ctx, source.get(), nullptr, nullptr, 1, &exception);
    logException(c.ctx, exception);
    currentRun = 0;
    if (cell) out["calls"].push_back(std::move(*cell));
    cell.reset();
    return out;
  }

  static JSValueRef callNative(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t argc,
                               const JSValueRef argv[], JSValueRef*) {
    auto* data = static_cast<FunctionData*>(JSObjectGetPrivate(function));
    if (!data) return JSValueMakeUndefined(ctx);
    auto arg = [&](size_t i) { return i < argc ? argv[i] : JSValueMakeUndefined(ctx); };
    Impl& impl = *data->impl;
    switch (data->op) {
      case kLog:
        impl.services.legacyLog("INFO", "JS Log: " + toText(ctx, arg(0)).value_or(""));
        break;
      case kNotification:
        impl.services.legacyLog("INFO", "Script Notification: " + toText(ctx, arg(0)).value_or("") + " - " +
                                            toText(ctx, arg(1)).value_or("") + " - " +
                                            toText(ctx, arg(2)).value_or(""));
        break;
      case kHTTPClient:
        impl.httpClient(ctx, data->context, arg(0), arg(1));
        break;
      case kDone:
        if (data->run == impl.currentRun) impl.done(ctx, arg(0));
        break;
      case kNothing:
        break;
    }
    return JSValueMakeUndefined(ctx);
  }

  // One $done call of the run being evaluated.
  void done(JSContextRef ctx, JSValueRef value) {
    if (isAbsent(ctx, value)) {
      if (!currentIsResponse) cell = Json(nullptr);
      return;
    }
    if (!JSValueIsObject(ctx, value)) return;
    JSValueRef body = property(ctx, JSValueToObject(ctx, value, nullptr), "body");
    if (!body || !JSValueIsString(ctx, body)) return;
    std::string text = toText(ctx, body).value_or("");
    if (text.size() > kMaxBodyBytes) {
      services.legacyLog("ERROR", "JS Exception: the body given to $done is larger than 4 MiB");
      return;
    }
    cell = Json{{"body", std::move(text)}};
  }

  void callBack(Context& c, JSObjectRef callback, JSValueRef error, JSValueRef response) {
    JSValueRef args[] = {error, response};
    JSValueRef exception = nullptr;
    JSObjectCallAsFunction(c.ctx, callback, nullptr, 2, args, &exception);
    logException(c.ctx, exception);
  }

  JSValueRef makeError(JSContextRef ctx, const std::string& message) {
    JSValueRef args[] = {makeString(ctx, message)};
    JSObjectRef error = JSObjectMakeError(ctx, 1, args, nullptr);
    return error ? JSValueRef(error) : JSValueMakeNull(ctx);
  }

  void httpClient(JSContextRef ctx, std::uint64_t id, JSValueRef options, JSValueRef callback) {
    auto it = contexts.find(id);
    if (it == contexts.end() || !JSValueIsObject(ctx, options)) return;
    Context& c = it->second;
    JSObjectRef o = JSValueToObject(ctx, options, nullptr);
    std::string url = stringValue(ctx, property(ctx, o, "url")).value_or("");
    std::string method = stringValue(ctx, property(ctx, o, "method")).value_or("GET");
    Json headers = Json::object();
    JSValueRef h = property(ctx, o, "headers");
    if (h && JSValueIsObject(ctx, h)) {
      if (auto j = toJSON(ctx, h); j && j->is_object()) {
        bool strings = true;
        for (const auto& [name, value] : j->items()) strings = strings && value.is_string();
        if (strings) headers = *j;
      }
    }
    auto body = stringValue(ctx, property(ctx, o, "body"));
    services.legacyLog("INFO", "Script requesting: " + method + " " + loggedURL(url));
    JSObjectRef fn = callback && JSValueIsObject(ctx, callback) ? JSValueToObject(ctx, callback, nullptr) : nullptr;
    if (fn && !JSObjectIsFunction(ctx, fn)) fn = nullptr;
    if (!formsURL(url)) {
      if (fn) callBack(c, fn, makeError(ctx, "Invalid URL"), JSValueMakeNull(ctx));
      return;
    }
    Json request = {{"op", "http"}, {"method", method}, {"url", url}, {"headers", headers}, {"timeout", 60.0}};
    if (body) request["body"] = *body;
    const std::uint64_t call = nextCall++;
    if (fn) {
      JSValueProtect(c.ctx, fn);
      c.pending[call] = fn;
      callOwners[call] = id;
    }
    services.legacyRequest(call, request);
  }

  bool deliver(std::uint64_t call, const Json& answer) {
    if (call < kFirstCall) return false;
    auto owner = callOwners.find(call);
    if (owner == callOwners.end()) return true;  // its context is gone
    auto it = contexts.find(owner->second);
    callOwners.erase(owner);
    if (it == contexts.end()) return true;
    Context& c = it->second;
    auto p = c.pending.find(call);
    if (p == c.pending.end()) return true;
    JSObjectRef callback = p->second;
    c.pending.erase(p);
    JSContextRef ctx = c.ctx;
    if (auto error = answer.find("error"); error != answer.end() && error->is_string()) {
      callBack(c, callback, makeError(ctx, error->get<std::string>()), JSValueMakeNull(ctx));
    } else if (answer.contains("status") && answer["status"].is_number()) {
      std::string bytes = base64Decode(answer.value("body64", std::string())).value_or("");
      Json response = {{"status", answer["status"]},
                       {"headers", answer.contains("headers") && answer["headers"].is_object() ? answer["headers"]
                                                                                              : Json::object()},
                       {"body", utf16(bytes) ? bytes : std::string()}};
      callBack(c, callback, JSValueMakeNull(ctx), fromJSON(ctx, response));
    } else {
      callBack(c, callback, makeError(ctx, "Invalid response"), JSValueMakeNull(ctx));
    }
    JSValueUnprotect(ctx, callback);
    return true;
  }
};

LegacyEngine::LegacyEngine(LegacyServices& services) : impl_(std::make_unique<Impl>(services)) {}
LegacyEngine::~LegacyEngine() = default;
void LegacyEngine::load(std::uint64_t context, std::string script) { impl_->open(context).script = std::move(script); }
Json LegacyEngine::run(std::uint64_t context, bool response, const Json& view) {
  return impl_->run(context, response, view);
}
bool LegacyEngine::deliver(std::uint64_t call, const Json& answer) { return impl_->deliver(call, answer); }
void LegacyEngine::close(std::uint64_t context) { impl_->close(context); }
std::size_t LegacyEngine::contexts() const { return impl_->contexts.size(); }

}  // namespace vindle::scripting
