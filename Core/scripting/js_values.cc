#include "scripting/js_values.h"

namespace vindle::scripting::js {

// UTF-8 to UTF-16; nullopt when the bytes are not UTF-8.
std::optional<std::u16string> utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    std::uint32_t cp;
    std::size_t n;
    if (c < 0x80) {
      cp = c, n = 1;
    } else if ((c & 0xe0) == 0xc0) {
      cp = c & 0x1f, n = 2;
    } else if ((c & 0xf0) == 0xe0) {
      cp = c & 0x0f, n = 3;
    } else if ((c & 0xf8) == 0xf0) {
      cp = c & 0x07, n = 4;
    } else {
      return std::nullopt;
    }
    if (i + n > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < n; ++k) {
      auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xc0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (cc & 0x3f);
    }
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
        (cp >= 0xd800 && cp <= 0xdfff))
      return std::nullopt;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xd800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xdc00 + (cp & 0x3ff)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return out;
}

JSText::JSText(std::string_view text) {
  auto wide = utf16(text);
  if (!wide) {
    // Not UTF-8: each byte stands for itself (Latin-1).
    wide.emplace();
    for (char c : text) wide->push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  }
  ref_ = JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(wide->data()), wide->size());
}

std::string JSText::utf8() const {
  if (!ref_) return {};
  std::string out(JSStringGetMaximumUTF8CStringSize(ref_), '\0');
  std::size_t written = JSStringGetUTF8CString(ref_, out.data(), out.size());
  out.resize(written > 0 ? written - 1 : 0);
  return out;
}

JSContextGroupRef sharedContextGroup() {
  static JSContextGroupRef group = JSContextGroupCreate();
  return group;
}

JSValueRef makeString(JSContextRef ctx, std::string_view text) { return JSValueMakeString(ctx, JSText(text).get()); }

std::optional<std::string> toText(JSContextRef ctx, JSValueRef value) {
  if (!value) return std::nullopt;
  JSValueRef exception = nullptr;
  JSStringRef s = JSValueToStringCopy(ctx, value, &exception);
  if (!s || exception) {
    if (s) JSStringRelease(s);
    return std::nullopt;
  }
  return JSText(s).utf8();
}

std::optional<std::string> stringValue(JSContextRef ctx, JSValueRef value) {
  if (!value || !JSValueIsString(ctx, value)) return std::nullopt;
  return toText(ctx, value);
}

bool isAbsent(JSContextRef ctx, JSValueRef value) {
  return !value || JSValueIsUndefined(ctx, value) || JSValueIsNull(ctx, value);
}

JSValueRef property(JSContextRef ctx, JSObjectRef object, const char* name) {
  JSText key(name);
  return JSObjectGetProperty(ctx, object, key.get(), nullptr);
}

void setProperty(JSContextRef ctx, JSObjectRef object, const char* name, JSValueRef value,
                 JSPropertyAttributes attributes) {
  JSText key(name);
  JSObjectSetProperty(ctx, object, key.get(), value, attributes, nullptr);
}

std::optional<Json> toJSON(JSContextRef ctx, JSValueRef value) {
  if (!value) return std::nullopt;
  JSValueRef exception = nullptr;
  JSStringRef s = JSValueCreateJSONString(ctx, value, 0, &exception);
  if (!s || exception) {
    if (s) JSStringRelease(s);
    return std::nullopt;
  }
  Json j = Json::parse(JSText(s).utf8(), nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

JSValueRef fromJSON(JSContextRef ctx, const Json& j) {
  JSText text(j.dump(-1, ' ', false, Json::error_handler_t::replace));
  JSValueRef v = JSValueMakeFromJSONString(ctx, text.get());
  return v ? v : JSValueMakeUndefined(ctx);
}

}  // namespace vindle::scripting::js
