#pragma once

// Values between C++ and JavaScriptCore's C interface, shared by the worker's
// engines: UTF-8 text, owned strings, properties and JSON.

#include <JavaScriptCore/JavaScript.h>

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vindle::scripting {
using Json = nlohmann::json;
}

namespace vindle::scripting::js {

using scripting::Json;

// UTF-8 to UTF-16; nullopt when the bytes are not UTF-8.
std::optional<std::u16string> utf16(std::string_view text);

// Owns one JSStringRef.
class JSText {
 public:
  // Text that is not UTF-8 is read byte for byte (Latin-1).
  explicit JSText(std::string_view text);
  explicit JSText(JSStringRef adopted) : ref_(adopted) {}
  ~JSText() {
    if (ref_) JSStringRelease(ref_);
  }
  JSText(const JSText&) = delete;
  JSText& operator=(const JSText&) = delete;
  JSStringRef get() const { return ref_; }
  std::string utf8() const;

 private:
  JSStringRef ref_ = nullptr;
};

// The one virtual machine of the process, shared by every engine in it; made
// on first use (before the worker locks itself in).
JSContextGroupRef sharedContextGroup();

JSValueRef makeString(JSContextRef ctx, std::string_view text);
// The value converted to text (String(value)); nullopt when that throws.
std::optional<std::string> toText(JSContextRef ctx, JSValueRef value);
// The text of a string value only.
std::optional<std::string> stringValue(JSContextRef ctx, JSValueRef value);
bool isAbsent(JSContextRef ctx, JSValueRef value);  // undefined or null
JSValueRef property(JSContextRef ctx, JSObjectRef object, const char* name);
void setProperty(JSContextRef ctx, JSObjectRef object, const char* name, JSValueRef value,
                 JSPropertyAttributes attributes = kJSPropertyAttributeNone);
// JSON.stringify of the value, parsed; nullopt when it cannot be.
std::optional<Json> toJSON(JSContextRef ctx, JSValueRef value);
JSValueRef fromJSON(JSContextRef ctx, const Json& j);

}  // namespace vindle::scripting::js
