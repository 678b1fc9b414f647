#include "scripting/script_engine.h"

#include <JavaScriptCore/JavaScript.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "http_body/http_body.h"
#include "scripting/js_values.h"
#include "support/base64.h"
#include "support/text.h"

namespace vindle::scripting {
namespace {

using Bytes = std::vector<std::uint8_t>;

using namespace js;

std::optional<Bytes> typedArrayBytes(JSContextRef ctx, JSValueRef value) {
  if (!value || !JSValueIsObject(ctx, value)) return std::nullopt;
  JSValueRef exception = nullptr;
  JSTypedArrayType type = JSValueGetTypedArrayType(ctx, value, &exception);
  if (exception || type == kJSTypedArrayTypeNone || type == kJSTypedArrayTypeArrayBuffer) return std::nullopt;
  JSObjectRef object = JSValueToObject(ctx, value, nullptr);
  auto* data = static_cast<const std::uint8_t*>(JSObjectGetTypedArrayBytesPtr(ctx, object, nullptr));
  std::size_t length = JSObjectGetTypedArrayByteLength(ctx, object, nullptr);
  if (!data) return Bytes{};
  return Bytes(data, data + length);
}

JSValueRef makeUint8Array(JSContextRef ctx, const Bytes& bytes) {
  JSValueRef exception = nullptr;
  JSObjectRef array = JSObjectMakeTypedArray(ctx, kJSTypedArrayTypeUint8Array, bytes.size(), &exception);
  if (!array || exception) return JSValueMakeUndefined(ctx);
  if (!bytes.empty()) {
    void* data = JSObjectGetTypedArrayBytesPtr(ctx, array, nullptr);
    if (data) std::memcpy(data, bytes.data(), bytes.size());
  }
  return array;
}

std::string jsonText(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::floor(d) == d && std::fabs(d) < 1e15) return std::to_string(static_cast<long long>(d));
    return v.dump();
  }
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_null()) return "null";
  return v.dump();
}

std::map<std::string, std::string> textMap(const Json& object) {
  std::map<std::string, std::string> out;
  if (!object.is_object()) return out;
  for (const auto& [k, v] : object.items()) out[k] = jsonText(v);
  return out;
}

std::string lastPathComponent(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The prelude, evaluated on its own before the script so that the script's
// line numbers are its own.
std::string prelude(std::string_view objectName) {
  std::string text = R"JS(var window = this;
var global = this;
var $persistentStore = {
  write: function (value, key) { return $store.write(value, key ? key : $script.file); },
  read: function (key) { return $store.read(key ? key : $script.file); },
  all: function () { return $store.all(); },
  clear: function () { return $store.clear(); }
};
var $object = $@@;
var $task = {
  fetch: function (options) {
    return new Promise(function (resolve, reject) {
      if (typeof options === 'string') options = { url: options };
      var method = String((options && options.method) || 'GET').toLowerCase();
      var fn = $httpClient[method] || $httpClient.get;
      if (!fn) { reject('no httpClient'); return; }
      fn(options, function (error, response, body) {
        if (error) { reject(error); return; }
        response = response || {};
        response.body = body;
        resolve(response);
      });
    });
  }
};
function $done(result) {
  if ($object.finished !== true) {
    $object.finished = true;
    if (result && result !== $object) {
      for (var key in result) {
        if (Object.prototype.hasOwnProperty.call(result, key)) $object[key] = result[key];
      }
    }
    $block($object);
  } else {
    console.log('$done is only called once');
  }
}
)JS";
  text.replace(text.find("@@"), 2, objectName);
  return text;
}

}  // namespace

// ---- The message object ---------------------------------------------------------

// Native state of $request/$response/$__object. Owned by its JavaScript object
// (freed by the finalizer); body and rawBody live as hidden properties of the
// object so the collector sees them.
struct MessageState {
  bool provideBody = false;
  std::string url, method, version, uuid;
  double status = 0;
  Json headers = Json::object();
  std::optional<Json> response;
  bool finished = false;
  bool bodyWasSet = false;
  bool rawBodyWasSet = false;
  Bytes rawBodyBytes;
};

constexpr const char* kHiddenBody = "\x01" "body";
constexpr const char* kHiddenRawBody = "\x01" "rawBody";

struct ScriptEngine::Impl {
  struct Timer {
    Clock::time_point deadline;
    Clock::duration interval;
    bool repeating = false;
    JSObjectRef callback = nullptr;  // protected
  };
  struct Run {
    std::uint64_t id = 0;
    std::int64_t generation = 0;
    ScriptKind kind = ScriptKind::httpRequest;
    ScriptItemConfig config;
    std::string name;
    JSGlobalContextRef ctx = nullptr;
    JSObjectRef message = nullptr;  // protected
    MessageState* state = nullptr;   // owned by `message`
    std::map<std::int64_t, Timer> timers;
    std::int64_t nextTimer = 1;
    std::map<std::uint64_t, JSObjectRef> pending;  // call -> protected callback
    Clock::time_point timeout;
    bool finished = false;
  };
  // What a native function object carries.
  struct FunctionData {
    Impl* impl;
    std::uint64_t run;
    int op;
  };
  enum Op {
    kBlock, kConsoleLog, kStoreWrite, kStoreRead, kStoreAll, kStoreClear, kNotify, kGeoip, kIpasn, kIpaso,
    kUngzip, kHTTPAPI, kSetTimeout, kSetInterval, kClearTimer,
    kHTTPGet, kHTTPPost, kHTTPPut, kHTTPDelete, kHTTPHead, kHTTPPatch, kHTTPOptions,
  };

  ScriptServices& services;
  // One virtual machine for the life of the process, shared by every engine.
  JSContextGroupRef group = sharedContextGroup();
  JSClassRef messageClass = nullptr;
  JSClassRef functionClass = nullptr;
  std::map<std::uint64_t, std::unique_ptr<Run>> runs;
  std::map<std::uint64_t, std::uint64_t> callOwners;  // call -> run
  std::uint64_t nextCall = 1;
  std::vector<std::unique_ptr<Run>> ended;  // released after the current entry returns
  int depth = 0;

  explicit Impl(ScriptServices& s) : services(s) {
    JSClassDefinition m = kJSClassDefinitionEmpty;
    m.className = "HTTPMessage";
    m.getProperty = &Impl::messageGet;
    m.setProperty = &Impl::messageSet;
    m.finalize = [](JSObjectRef object) { delete static_cast<MessageState*>(JSObjectGetPrivate(object)); };
    messageClass = JSClassCreate(&m);
    JSClassDefinition f = kJSClassDefinitionEmpty;
    f.className = "NativeFunction";
    f.callAsFunction = &Impl::callNative;
    f.finalize = [](JSObjectRef object) { delete static_cast<FunctionData*>(JSObjectGetPrivate(object)); };
    functionClass = JSClassCreate(&f);
    // One throwaway evaluation brings the machine up (stack bounds, heap)
    // before the caller locks the process in.
    JSGlobalContextRef warm = JSGlobalContextCreateInGroup(group, nullptr);
    JSText zero("0");
    JSEvaluateScript(warm, zero.get(), nullptr, nullptr, 1, nullptr);
    JSGarbageCollect(warm);
    JSGlobalContextRelease(warm);
  }

  ~Impl() {
    for (auto& [id, run] : runs) release(*run);
    runs.clear();
    ended.clear();
    JSClassRelease(messageClass);
    JSClassRelease(functionClass);
  }

  // Entered from outside: deferred releases wait until the outermost returns.
  struct Entry {
    Impl& impl;
    explicit Entry(Impl& i) : impl(i) { ++impl.depth; }
    ~Entry() {
      if (--impl.depth == 0) {
        for (auto& run : impl.ended) impl.release(*run);
        impl.ended.clear();
      }
    }
  };

  Run* findRun(std::uint64_t id) {
    auto it = runs.find(id);
    return it == runs.end() || it->second->finished ? nullptr : it->second.get();
  }

  void logException(Run& run, JSValueRef exception) {
    if (!exception) return;
    std::string text = toText(run.ctx, exception).value_or("(exception)");
    if (JSValueIsObject(run.ctx, exception)) {
      JSObjectRef object = JSValueToObject(run.ctx, exception, nullptr);
      JSValueRef line = property(run.ctx, object, "line");
      if (line && JSValueIsNumber(run.ctx, line))
        text += " (line " + std::to_string(static_cast<long long>(JSValueToNumber(run.ctx, line, nullptr))) + ")";
    }
    services.log(run.id, "ScriptHost JS exception: " + text);
  }

  JSObjectRef makeFunction(JSContextRef ctx, std::uint64_t run, Op op) {
    return JSObjectMake(ctx, functionClass, new FunctionData{this, run, op});
  }

  JSObjectRef makeObject(JSContextRef ctx, std::uint64_t run, std::initializer_list<std::pair<const char*, Op>> fns) {
    JSObjectRef object = JSObjectMake(ctx, nullptr, nullptr);
    for (const auto& [name, op] : fns) setProperty(ctx, object, name, makeFunction(ctx, run, op));
    return object;
  }

  // ---- Runs -------------------------------------------------------------------

  void start(RunRequest request) {
    Entry entry(*this);
    auto owned = std::make_unique<Run>();
    Run& run = *owned;
    run.id = request.run;
    run.generation = request.generation;
    run.kind = request.kind;
    run.config = std::move(request.config);
    run.name = run.config.name.empty() ? lastPathComponent(run.config.scriptPath) : run.config.name;
    double timeout = std::isnan(run.config.timeout) ? 0.1 : std::max(run.config.timeout, 0.1);
    run.timeout = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(std::min(timeout, 1e9)));
    run.ctx = JSGlobalContextCreateInGroup(group, nullptr);
    if (!run.ctx || runs.count(run.id)) {
      services.done(run.id, run.generation, ScriptOutcome::passthrough());
      if (run.ctx) JSGlobalContextRelease(run.ctx);
      return;
    }
    JSText contextName(run.name);
    JSGlobalContextSetName(run.ctx, contextName.get());
    runs[run.id] = std::move(owned);

    const char* objectName = run.kind == ScriptKind::httpRequest    ? "request"
                             : run.kind == ScriptKind::httpResponse ? "response"
                                                                    : "__object";
    const bool provideBody = run.kind == ScriptKind::httpResponse || run.config.requiresBody;
    installGlobals(run, request, objectName, provideBody);

    JSText preludeText(prelude(objectName));
    JSText preludeURL("vindleproxy:prelude");
    JSValueRef exception = nullptr;
    JSEvaluateScript(run.ctx, preludeText.get(), nullptr, preludeURL.get(), 1, &exception);
    logException(run, exception);
    JSText source(request.script + "\ntrue;");
    JSText sourceURL("file://" + run.config.scriptPath);
    exception = nullptr;
    JSEvaluateScript(run.ctx, source.get(), nullptr, sourceURL.get(), 1, &exception);
    if (!run.finished) logException(run, exception);
  }

  void installGlobals(Run& run, const RunRequest& request, const char* objectName, bool provideBody) {
    JSContextRef ctx = run.ctx;
    JSObjectRef global = JSContextGetGlobalObject(ctx);
    const ScriptMessageData& m = request.message;

    auto* state = new MessageState;
    state->provideBody = provideBody;
    state->url = m.url;
    state->method = m.method;
    state->version = m.version;
    state->uuid = m.id;
    state->status = static_cast<double>(m.status);
    for (const auto& [k, v] : m.headers) state->headers[k] = v;
    state->rawBodyBytes = m.body;
    run.message = JSObjectMake(ctx, messageClass, state);
    run.state = state;
    JSValueProtect(ctx, run.message);
    if (provideBody) {
      JSValueRef body = JSValueMakeUndefined(ctx);
      JSValueRef raw = makeUint8Array(ctx, m.body);
      if (!m.body.empty()) {
        if (run.config.binaryBodyMode) {
          body = makeUint8Array(ctx, m.body);
        } else if (auto text = utf16(std::string_view(reinterpret_cast<const char*>(m.body.data()), m.body.size()))) {
          JSStringRef s = JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(text->data()), text->size());
          body = JSValueMakeString(ctx, s);
          JSStringRelease(s);
        }
      }
      setProperty(ctx, run.message, kHiddenBody, body, kJSPropertyAttributeDontEnum);
      setProperty(ctx, run.message, kHiddenRawBody, raw, kJSPropertyAttributeDontEnum);
    }

    setProperty(ctx, global, (std::string("$") + objectName).c_str(), run.message);
    for (const char* other : {"request", "response"}) {
      if (std::strcmp(other, objectName) != 0)
        setProperty(ctx, global, (std::string("$") + other).c_str(), JSValueMakeUndefined(ctx));
    }
    setProperty(ctx, global, "$block", makeFunction(ctx, run.id, kBlock));
    setProperty(ctx, global, "console", makeObject(ctx, run.id, {{"log", kConsoleLog}}));
    setProperty(ctx, global, "$store",
                makeObject(ctx, run.id,
                           {{"write", kStoreWrite}, {"read", kStoreRead}, {"all", kStoreAll}, {"clear", kStoreClear}}));
    setProperty(ctx, global, "$httpClient",
                makeObject(ctx, run.id,
                           {{"get", kHTTPGet}, {"post", kHTTPPost}, {"put", kHTTPPut}, {"delete", kHTTPDelete},
                            {"head", kHTTPHead}, {"patch", kHTTPPatch}, {"options", kHTTPOptions}}));
    setProperty(ctx, global, "$notification", makeObject(ctx, run.id, {{"post", kNotify}}));
    setProperty(ctx, global, "$utils",
                makeObject(ctx, run.id, {{"geoip", kGeoip}, {"ipasn", kIpasn}, {"ipaso", kIpaso}, {"ungzip", kUngzip}}));
    setProperty(ctx, global, "$httpAPI", makeFunction(ctx, run.id, kHTTPAPI));

    Json environment = {{"system", "Vazededazevo"}, {"build", ""}, {"version", ""}, {"language", "en"}};
    if (request.environment.is_object()) {
      for (const char* key : {"system", "build", "version", "language"}) {
        auto it = request.environment.find(key);
        if (it != request.environment.end() && it->is_string()) environment[key] = *it;
      }
    }
    setProperty(ctx, global, "$environment", fromJSON(ctx, environment));
    const double startTime =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    Json script = {{"name", run.config.name},
                   {"type", kindName(run.config.type)},
                   {"testing", false},
                   {"file", lastPathComponent(run.config.scriptPath)},
                   {"scriptPath", run.config.scriptPath},
                   {"startTime", startTime}};
    setProperty(ctx, global, "$script", fromJSON(ctx, script));
    setProperty(ctx, global, "$argument", makeString(ctx, run.config.argument));
    setProperty(ctx, global, "setTimeout", makeFunction(ctx, run.id, kSetTimeout));
    setProperty(ctx, global, "setInterval", makeFunction(ctx, run.id, kSetInterval));
    JSObjectRef clear = makeFunction(ctx, run.id, kClearTimer);
    setProperty(ctx, global, "clearTimeout", clear);
    setProperty(ctx, global, "clearInterval", clear);
  }

  // Ends a run once: its timers and pending callbacks are dropped, the
  // outcome goes out, the context is released after the current entry.
  void finish(Run& run, ScriptOutcome outcome) {
    if (run.finished) return;
    run.finished = true;
    services.done(run.id, run.generation, outcome);
    auto it = runs.find(run.id);
    if (it == runs.end()) return;
    ended.push_back(std::move(it->second));
    runs.erase(it);
  }

  void release(Run& run) {
    if (!run.ctx) return;
    for (auto& [id, timer] : run.timers) JSValueUnprotect(run.ctx, timer.callback);
    run.timers.clear();
    for (auto& [call, callback] : run.pending) {
      JSValueUnprotect(run.ctx, callback);
      callOwners.erase(call);
    }
    run.pending.clear();
    if (run.message) JSValueUnprotect(run.ctx, run.message);
    run.message = nullptr;
    run.state = nullptr;
    JSGarbageCollect(run.ctx);
    JSGlobalContextRelease(run.ctx);
    run.ctx = nullptr;
  }

  // ---- Outcomes -----------------------------------------------------------------

  Bytes outcomeBody(Run& run) {
    JSContextRef ctx = run.ctx;
    if (run.state->rawBodyWasSet) {
      if (auto bytes = typedArrayBytes(ctx, property(ctx, run.message, kHiddenRawBody))) return *bytes;
    }
    JSValueRef body = property(ctx, run.message, kHiddenBody);
    if (body && JSValueIsString(ctx, body)) {
      std::string text = toText(ctx, body).value_or("");
      return Bytes(text.begin(), text.end());
    }
    if (auto bytes = typedArrayBytes(ctx, body)) return *bytes;
    return run.state->rawBodyBytes;
  }

  ScriptOutcome outcomeOf(Run& run) {
    MessageState& s = *run.state;
    ScriptOutcome out;
    auto status = [](double v) -> std::int64_t {
      return std::isfinite(v) && std::fabs(v) < 9e18 ? static_cast<std::int64_t>(v) : 0;
    };
    switch (run.kind) {
      case ScriptKind::httpResponse:
        out.kind = ScriptOutcome::Kind::modifiedResponse;
        out.status = status(s.status);
        out.headers = textMap(s.headers);
        out.body = outcomeBody(run);
        return out;
      case ScriptKind::httpRequest:
        if (s.response && s.response->is_object()) {
          const Json& r = *s.response;
          out.kind = ScriptOutcome::Kind::mockResponse;
          auto st = r.find("status");
          out.status = st != r.end() && st->is_number() ? status(st->get<double>()) : 200;
          // No HTTP peer could carry another status: the request goes on unchanged.
          if (out.status < 100 || out.status > 599) return ScriptOutcome::passthrough();
          auto h = r.find("headers");
          if (h != r.end() && h->is_object()) out.headers = textMap(*h);
          auto b = r.find("body");
          auto b64 = r.find("body_base64");
          bool base64 = b64 != r.end() && ((b64->is_boolean() && b64->get<bool>()) ||
                                           (b64->is_number() && b64->get<double>() == 1));
          if (b != r.end() && b->is_string()) {
            std::string text = b->get<std::string>();
            if (base64) {
              auto decoded = base64Decode(text);
              if (decoded) out.body.assign(decoded->begin(), decoded->end());
            } else {
              out.body.assign(text.begin(), text.end());
            }
          }
          return out;
        }
        out.kind = ScriptOutcome::Kind::modifiedRequest;
        out.message.url = s.url;
        out.message.method = s.method;
        out.message.status = 0;
        out.message.version = s.version;
        out.message.headers = textMap(s.headers);
        out.message.body = outcomeBody(run);
        out.message.id = s.uuid;
        return out;
      default:
        return ScriptOutcome::passthrough();
    }
  }

  // ---- Message properties -----------------------------------------------------

  static JSValueRef messageGet(JSContextRef ctx, JSObjectRef object, JSStringRef name, JSValueRef*) {
    auto* s = static_cast<MessageState*>(JSObjectGetPrivate(object));
    if (!s) return nullptr;
    const std::string key = JSText(JSStringRetain(name)).utf8();
    if (key == "url") return makeString(ctx, s->url);
    if (key == "method") return makeString(ctx, s->method);
    if (key == "version") return makeString(ctx, s->version);
    if (key == "status") return JSValueMakeNumber(ctx, s->status);
    if (key == "headers") return fromJSON(ctx, s->headers);
    if (key == "id") return makeString(ctx, s->uuid);
    if (key == "finished") return JSValueMakeBoolean(ctx, s->finished);
    if (key == "response") return s->response ? fromJSON(ctx, *s->response) : JSValueMakeUndefined(ctx);
    if (key == "body" || key == "rawBody") {
      JSValueRef v = property(ctx, object, key == "body" ? kHiddenBody : kHiddenRawBody);
      return v ? v : JSValueMakeUndefined(ctx);
    }
    if (key == "body64") {
      // The body the run would report now.
      Bytes bytes = s->rawBodyBytes;
      JSValueRef raw = property(ctx, object, kHiddenRawBody);
      JSValueRef body = property(ctx, object, kHiddenBody);
      std::optional<Bytes> chosen;
      if (s->rawBodyWasSet) chosen = typedArrayBytes(ctx, raw);
      if (!chosen && body && JSValueIsString(ctx, body)) {
        std::string text = toText(ctx, body).value_or("");
        chosen = Bytes(text.begin(), text.end());
      }
      if (!chosen) chosen = typedArrayBytes(ctx, body);
      if (chosen) bytes = *chosen;
      return makeString(ctx, base64Encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    }
    return nullptr;
  }

  static bool messageSet(JSContextRef ctx, JSObjectRef object, JSStringRef name, JSValueRef value, JSValueRef*) {
    auto* s = static_cast<MessageState*>(JSObjectGetPrivate(object));
    if (!s) return false;
    const std::string key = JSText(JSStringRetain(name)).utf8();
    if (key == "url" || key == "method" || key == "version") {
      std::string text = toText(ctx, value).value_or("");
      (key == "url" ? s->url : key == "method" ? s->method : s->version) = text;
      return true;
    }
    if (key == "status") {
      s->status = JSValueToNumber(ctx, value, nullptr);
      return true;
    }
    if (key == "headers") {
      if (auto j = toJSON(ctx, value); j && j->is_object()) s->headers = *j;
      return true;
    }
    if (key == "response") {
      auto j = toJSON(ctx, value);
      if (j && j->is_object()) s->response = *j;
      else s->response.reset();
      return true;
    }
    if (key == "finished") {
      s->finished = JSValueToBoolean(ctx, value);
      return true;
    }
    if (key == "body" || key == "rawBody") {
      setProperty(ctx, object, key == "body" ? kHiddenBody : kHiddenRawBody, value, kJSPropertyAttributeDontEnum);
      (key == "body" ? s->bodyWasSet : s->rawBodyWasSet) = true;
      return true;
    }
    if (key == "body64" || key == "id") return true;  // read only
    return false;
  }

  // ---- Native functions ---------------------------------------------------------

  static JSValueRef callNative(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t argc,
                               const JSValueRef argv[], JSValueRef* exception) {
    auto* data = static_cast<FunctionData*>(JSObjectGetPrivate(function));
    if (!data) return JSValueMakeUndefined(ctx);
    return data->impl->native(ctx, *data, argc, argv, exception);
  }

  JSValueRef native(JSContextRef ctx, const FunctionData& data, size_t argc, const JSValueRef argv[], JSValueRef*) {
    auto arg = [&](size_t i) { return i < argc ? argv[i] : JSValueMakeUndefined(ctx); };
    auto it = runs.find(data.run);
    Run* run = it == runs.end() ? nullptr : it->second.get();
    switch (data.op) {
      case kBlock:
        if (run && !run->finished) finish(*run, outcomeOf(*run));
        return JSValueMakeUndefined(ctx);
      case kConsoleLog: {
        std::string line;
        for (size_t i = 0; i < argc; ++i) {
          auto text = toText(ctx, argv[i]);
          if (!text) continue;
          if (!line.empty()) line += ' ';
          line += *text;
        }
        std::string name = run ? run->name : std::string();
        for (const auto& e : ended) {
          if (!run && e->id == data.run) name = e->name;
        }
        services.log(data.run, "[script:" + name + "] " + line);
        return JSValueMakeUndefined(ctx);
      }
      case kStoreWrite: {
        Json request = {{"op", "store.write"}};
        if (!isAbsent(ctx, arg(0))) request["value"] = toText(ctx, arg(0)).value_or("");
        if (auto key = stringValue(ctx, arg(1))) request["key"] = *key;
        Json result = services.call(data.run, request);
        return JSValueMakeBoolean(ctx, result.is_boolean() && result.get<bool>());
      }
      case kStoreRead: {
        Json request = {{"op", "store.read"}};
        if (auto key = stringValue(ctx, arg(0))) request["key"] = *key;
        Json result = services.call(data.run, request);
        return result.is_string() ? makeString(ctx, result.get<std::string>()) : JSValueMakeUndefined(ctx);
      }
      case kStoreAll: {
        Json result = services.call(data.run, {{"op", "store.all"}});
        return fromJSON(ctx, result.is_object() ? result : Json::object());
      }
      case kStoreClear:
        services.call(data.run, {{"op", "store.clear"}});
        return JSValueMakeUndefined(ctx);
      case kNotify: {
        std::string title, subtitle, body;
        if (JSValueIsObject(ctx, arg(0)) && !typedArrayBytes(ctx, arg(0))) {
          JSObjectRef o = JSValueToObject(ctx, arg(0), nullptr);
          title = stringValue(ctx, property(ctx, o, "title")).value_or("");
          subtitle = stringValue(ctx, property(ctx, o, "subtitle")).value_or("");
          body = stringValue(ctx, property(ctx, o, "body")).value_or("");
        } else {
          title = stringValue(ctx, arg(0)).value_or("");
          subtitle = stringValue(ctx, arg(1)).value_or("");
          body = stringValue(ctx, arg(2)).value_or("");
        }
        services.log(data.run, "[script-notification] " + title + " / " + subtitle + " / " + body);
        // The host shows it to the person (or not: its limit).
        services.call(data.run, {{"op", "notify"}, {"title", title}, {"subtitle", subtitle}, {"body", body}});
        return JSValueMakeUndefined(ctx);
      }
      case kGeoip:
      case kIpasn:
      case kIpaso: {
        const char* op = data.op == kGeoip ? "geoip" : data.op == kIpasn ? "ipasn" : "ipaso";
        Json result = services.call(data.run, {{"op", op}, {"ip", toText(ctx, arg(0)).value_or("")}});
        if (data.op == kIpasn) return JSValueMakeNumber(ctx, result.is_number() ? result.get<double>() : 0);
        return makeString(ctx, result.is_string() ? result.get<std::string>() : "");
      }
      case kUngzip: {
        auto bytes = typedArrayBytes(ctx, arg(0));
        if (!bytes) return JSValueMakeNull(ctx);
        auto plain = enginehost::gunzip(*bytes);
        return plain ? makeUint8Array(ctx, *plain) : JSValueMakeNull(ctx);
      }
      case kHTTPAPI:
        return httpAPI(ctx, run, arg(0), arg(1), arg(2), arg(3));
      case kSetTimeout:
      case kSetInterval:
        return JSValueMakeNumber(ctx, static_cast<double>(setTimer(ctx, run, arg(0), arg(1), data.op == kSetInterval)));
      case kClearTimer:
        if (run && JSValueIsNumber(ctx, arg(0))) {
          auto id = static_cast<std::int32_t>(JSValueToNumber(ctx, arg(0), nullptr));
          auto t = run->timers.find(id);
          if (t != run->timers.end()) {
            JSValueUnprotect(ctx, t->second.callback);
            run->timers.erase(t);
          }
        }
        return JSValueMakeUndefined(ctx);
      default:
        break;
    }
    static constexpr const char* kMethods[] = {"GET", "POST", "PUT", "DELETE", "HEAD", "PATCH", "OPTIONS"};
    return httpClient(ctx, run, kMethods[data.op - kHTTPGet], arg(0), arg(1));
  }

  std::int64_t setTimer(JSContextRef ctx, Run* run, JSValueRef callback, JSValueRef delay, bool repeating) {
    if (!run || run->finished) return 0;
    double ms = JSValueIsNumber(ctx, delay) ? JSValueToNumber(ctx, delay, nullptr) : 0;
    if (!std::isfinite(ms) || ms < 0) ms = std::isfinite(ms) ? 0 : (ms > 0 ? 1e12 : 0);
    std::int64_t id = run->nextTimer++;
    Timer timer;
    timer.interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(std::min(ms, 1e12)));
    timer.deadline = Clock::now() + timer.interval;
    timer.repeating = repeating;
    timer.callback = JSValueIsObject(ctx, callback) ? JSValueToObject(ctx, callback, nullptr) : nullptr;
    if (!timer.callback) timer.callback = JSObjectMake(ctx, nullptr, nullptr);  // not callable: raises when fired
    JSValueProtect(ctx, timer.callback);
    run->timers[id] = timer;
    return id;
  }

  static bool webURL(const std::string& url) {
    std::string lower = ascii::toLower(url.substr(0, 8));
    std::size_t hostStart = lower.rfind("https://", 0) == 0 ? 8 : lower.rfind("http://", 0) == 0 ? 7 : 0;
    if (hostStart == 0 || url.size() <= hostStart) return false;
    char first = url[hostStart];
    if (first == '/' || first == '?' || first == '#') return false;
    return url.find_first_of(" \t\r\n") == std::string::npos;
  }

  void callBack(Run& run, JSValueRef callback, std::initializer_list<JSValueRef> args) {
    if (!callback || !JSValueIsObject(run.ctx, callback)) return;
    JSObjectRef fn = JSValueToObject(run.ctx, callback, nullptr);
    std::vector<JSValueRef> list(args);
    JSValueRef exception = nullptr;
    JSObjectCallAsFunction(run.ctx, fn, nullptr, list.size(), list.data(), &exception);
    if (exception && !run.finished) logException(run, exception);
  }

  JSValueRef httpClient(JSContextRef ctx, Run* run, const char* method, JSValueRef options, JSValueRef callback) {
    if (!run) return JSValueMakeUndefined(ctx);
    Json request = {{"op", "http"}, {"method", method}, {"timeout", 5.0}};
    std::string url;
    if (JSValueIsString(ctx, options)) {
      url = toText(ctx, options).value_or("");
    } else if (JSValueIsObject(ctx, options)) {
      JSObjectRef o = JSValueToObject(ctx, options, nullptr);
      url = stringValue(ctx, property(ctx, o, "url")).value_or("");
      JSValueRef headers = property(ctx, o, "headers");
      if (headers && JSValueIsObject(ctx, headers)) {
        if (auto j = toJSON(ctx, headers); j && j->is_object()) {
          Json h = Json::object();
          for (const auto& [k, v] : j->items()) h[k] = jsonText(v);
          request["headers"] = h;
        }
      }
      if (auto body = stringValue(ctx, property(ctx, o, "body"))) request["body"] = *body;
      JSValueRef timeout = property(ctx, o, "timeout");
      if (timeout && JSValueIsNumber(ctx, timeout)) request["timeout"] = JSValueToNumber(ctx, timeout, nullptr);
    }
    if (!webURL(url)) {
      callBack(*run, callback, {makeString(ctx, "invalid url"), JSValueMakeNull(ctx), JSValueMakeNull(ctx)});
      return JSValueMakeUndefined(ctx);
    }
    request["url"] = url;
    sendRequest(ctx, *run, callback, request);
    return JSValueMakeUndefined(ctx);
  }

  JSValueRef httpAPI(JSContextRef ctx, Run* run, JSValueRef method, JSValueRef path, JSValueRef body,
                     JSValueRef callback) {
    if (!run) return JSValueMakeUndefined(ctx);
    Json request = {{"op", "httpAPI"},
                    {"method", stringValue(ctx, method).value_or("GET")},
                    {"path", stringValue(ctx, path).value_or("")}};
    Json map = Json::object();
    if (auto text = stringValue(ctx, body)) {
      request["query"] = *text;
    } else if (JSValueIsObject(ctx, body)) {
      if (auto j = toJSON(ctx, body); j && j->is_object()) map = *j;
    }
    request["body"] = map;
    sendRequest(ctx, *run, callback, request);
    return JSValueMakeUndefined(ctx);
  }

  void sendRequest(JSContextRef ctx, Run& run, JSValueRef callback, const Json& request) {
    std::uint64_t call = nextCall++;
    JSObjectRef fn = JSValueIsObject(ctx, callback) ? JSValueToObject(ctx, callback, nullptr) : nullptr;
    if (fn) {
      JSValueProtect(ctx, fn);
      run.pending[call] = fn;
      callOwners[call] = run.id;
    }
    services.request(run.id, call, request);
  }

  void deliver(std::uint64_t call, const Json& answer) {
    Entry entry(*this);
    auto owner = callOwners.find(call);
    if (owner == callOwners.end()) return;
    std::uint64_t runId = owner->second;
    callOwners.erase(owner);
    Run* run = findRun(runId);
    if (!run) return;
    auto it = run->pending.find(call);
    if (it == run->pending.end()) return;
    JSObjectRef callback = it->second;
    run->pending.erase(it);
    JSContextRef ctx = run->ctx;
    if (answer.contains("reply")) {  // $httpAPI
      callBack(*run, callback, {fromJSON(ctx, answer["reply"])});
    } else if (auto error = answer.find("error"); error != answer.end() && error->is_string()) {
      callBack(*run, callback, {makeString(ctx, error->get<std::string>()), JSValueMakeNull(ctx), JSValueMakeNull(ctx)});
    } else {
      double status = answer.value("status", 0.0);
      Json response = {{"status", status}, {"statusCode", status},
                       {"headers", answer.contains("headers") && answer["headers"].is_object() ? answer["headers"] : Json::object()}};
      std::string body;
      if (auto b = base64Decode(answer.value("body64", std::string()))) body = *b;
      JSValueRef bodyValue = utf16(body) ? makeString(ctx, body) : makeString(ctx, "");
      callBack(*run, callback, {JSValueMakeNull(ctx), fromJSON(ctx, response), bodyValue});
    }
    JSValueUnprotect(ctx, callback);
  }

  std::optional<Clock::duration> serviceTimers(Clock::time_point now) {
    Entry entry(*this);
    // Time-outs first: a run past its time-out fires no more timers.
    std::vector<std::uint64_t> expired;
    for (auto& [id, run] : runs) {
      if (!run->finished && run->timeout <= now) expired.push_back(id);
    }
    for (auto id : expired) {
      if (Run* run = findRun(id)) {
        ScriptOutcome outcome = ScriptOutcome::passthrough();
        outcome.timedOut = true;
        finish(*run, outcome);
      }
    }
    // Due timers in deadline order, each looked up again after the one before.
    for (;;) {
      Run* dueRun = nullptr;
      std::int64_t dueId = 0;
      Clock::time_point dueAt = Clock::time_point::max();
      for (auto& [id, run] : runs) {
        for (auto& [tid, timer] : run->timers) {
          if (timer.deadline <= now && timer.deadline < dueAt) {
            dueAt = timer.deadline;
            dueRun = run.get();
            dueId = tid;
          }
        }
      }
      if (!dueRun) break;
      Timer& timer = dueRun->timers[dueId];
      JSObjectRef callback = timer.callback;
      const std::uint64_t runId = dueRun->id;
      JSValueProtect(dueRun->ctx, callback);
      if (timer.repeating) {
        timer.deadline = now + std::max(timer.interval, Clock::duration(std::chrono::milliseconds(1)));
      } else {
        JSValueUnprotect(dueRun->ctx, callback);
        dueRun->timers.erase(dueId);
      }
      JSContextRef ctx = dueRun->ctx;
      JSValueRef exception = nullptr;
      JSObjectCallAsFunction(ctx, callback, nullptr, 0, nullptr, &exception);
      if (Run* still = findRun(runId)) {
        if (exception) logException(*still, exception);
      }
      JSValueUnprotect(ctx, callback);
    }
    std::optional<Clock::duration> wait;
    for (auto& [id, run] : runs) {
      Clock::time_point next = run->timeout;
      for (auto& [tid, timer] : run->timers) next = std::min(next, timer.deadline);
      Clock::duration d = next > now ? next - now : Clock::duration::zero();
      if (!wait || d < *wait) wait = d;
    }
    return wait;
  }
};

ScriptEngine::ScriptEngine(ScriptServices& services) : impl_(std::make_unique<Impl>(services)) {}
ScriptEngine::~ScriptEngine() = default;
void ScriptEngine::start(RunRequest request) { impl_->start(std::move(request)); }
void ScriptEngine::deliver(std::uint64_t call, const Json& answer) { impl_->deliver(call, answer); }
std::optional<ScriptEngine::Clock::duration> ScriptEngine::serviceTimers(Clock::time_point now) {
  return impl_->serviceTimers(now);
}
std::size_t ScriptEngine::openRuns() const { return impl_->runs.size(); }

}  // namespace vindle::scripting
