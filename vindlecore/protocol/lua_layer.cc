#include "protocol/lua_layer.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <new>
#include <string>

#include "common/log.h"
#include "stream/out_queue.h"
#include "vindlecore/vindlecore.h"
#include "protocol/protocol_registry.h"

namespace vc::lua {

namespace {

constexpr int kHookEvery = 1000;

class LuaLayer final : public LayerBase<LuaLayer> {
 public:
  LuaLayer(StreamPtr& inner, const char* name, const char* script, size_t script_len)
      : inner_(std::move(inner)), name_(name), script_(script), script_len_(script_len) {
    bind_optional();
  }
  ~LuaLayer() {
    if (L_ != nullptr) {
      if (loaded_) call_hook("wa_lua_on_close_cb", nullptr, 0, false);
      lua_close(L_);
    }
    out_.wipe();
  }

  // Makes the state and runs the script; false (logged) on failure, and the
  // caller takes the inner layer back.
  bool init() {
    L_ = lua_newstate(&LuaLayer::alloc, this);
    if (L_ == nullptr) return false;
    static const luaL_Reg kLibs[] = {{LUA_GNAME, luaopen_base},         {LUA_STRLIBNAME, luaopen_string},
                                     {LUA_TABLIBNAME, luaopen_table},   {LUA_MATHLIBNAME, luaopen_math},
                                     {LUA_UTF8LIBNAME, luaopen_utf8}};
    for (const luaL_Reg& lib : kLibs) {
      luaL_requiref(L_, lib.name, lib.func, 1);
      lua_pop(L_, 1);
    }
    for (const char* gone : {"dofile", "loadfile", "require"}) {
      lua_pushnil(L_);
      lua_setglobal(L_, gone);
    }
    lua_getglobal(L_, "load");
    lua_pushcclosure(L_, &LuaLayer::text_load, 1);
    lua_setglobal(L_, "load");
    lua_pushcfunction(L_, &LuaLayer::print_to_log);
    lua_setglobal(L_, "print");
    lua_newtable(L_);
    lua_pushlightuserdata(L_, this);
    lua_pushcclosure(L_, &LuaLayer::backend_write, 1);
    lua_setfield(L_, -2, "write");
    lua_setglobal(L_, "backend");
    lua_sethook(L_, &LuaLayer::count_hook, LUA_MASKCOUNT, kHookEvery);
    std::string chunk = "=" + name_;
    budget_ = 0;
    if (luaL_loadbufferx(L_, script_, script_len_, chunk.c_str(), "t") != LUA_OK ||
        lua_pcall(L_, 0, 0, 0) != LUA_OK) {
      vc_logf(4, "[LUA] Failed to load script: %s", top_text());
      return false;
    }
    loaded_ = true;
    script_ = nullptr;  // the configuration's text; not kept past this point
    // A failing handshake hook fails the flow at its first write.
    call_hook("wa_lua_on_handshake_cb", nullptr, 0, true);
    return true;
  }

  StreamPtr detach() { return std::move(inner_); }

  ssize_t write(const uint8_t* bytes, size_t len) {
    if (failed_) return VC_IO_FAILED;
    int room = out_.admit(inner_.get());
    if (room <= 0) return room;
    if (has_global("wa_lua_on_write_cb")) {
      if (!call_hook("wa_lua_on_write_cb", bytes, len, true)) return VC_IO_FAILED;
    } else if (len > 0 && !out_.append(bytes, len)) {
      return VC_IO_NO_MEMORY;
    }
    int p = out_.push(inner_.get());
    if (p < 0) return p;
    return static_cast<ssize_t>(len);
  }

  ssize_t read(uint8_t* buf, size_t cap) {
    if (failed_) return VC_IO_FAILED;
    ssize_t n = inner_->read(inner_.get(), buf, cap);
    if (n > 0) call_hook("wa_lua_on_read_cb", buf, static_cast<size_t>(n), false);
    return n;
  }

  int handshake() { return inner_->handshake != nullptr ? inner_->handshake(inner_.get()) : 0; }
  int flush() { return out_.flush_into(inner_.get()); }
  void poll() { out_.poll_into(inner_.get()); }

 private:
  static void* alloc(void* ud, void* ptr, size_t old_size, size_t new_size) {
    auto* self = static_cast<LuaLayer*>(ud);
    size_t old_used = ptr != nullptr ? old_size : 0;
    if (new_size == 0) {
      free(ptr);
      self->used_ -= old_used;
      return nullptr;
    }
    if (new_size > old_used && self->used_ - old_used + new_size > kMemoryCap) return nullptr;
    void* p = realloc(ptr, new_size);
    if (p != nullptr) self->used_ = self->used_ - old_used + new_size;
    return p;
  }

  static void count_hook(lua_State* L, lua_Debug*) {
    void* ud = nullptr;
    lua_getallocf(L, &ud);
    auto* self = static_cast<LuaLayer*>(ud);
    self->budget_ += kHookEvery;
    if (self->budget_ > kInstructionBudget) luaL_error(L, "instruction budget exhausted");
  }

  // load with the mode forced to text.
  static int text_load(lua_State* L) {
    if (lua_gettop(L) < 3) lua_settop(L, 3);
    lua_pushstring(L, "t");
    lua_replace(L, 3);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
  }

  static int print_to_log(lua_State* L) {
    int n = lua_gettop(L);
    std::string line;
    for (int i = 1; i <= n; ++i) {
      if (i > 1) line += '\t';
      line += luaL_tolstring(L, i, nullptr);
      lua_pop(L, 1);
    }
    vc_logf(1, "[LUA] %s", line.c_str());
    return 0;
  }

  static int backend_write(lua_State* L) {
    auto* self = static_cast<LuaLayer*>(lua_touserdata(L, lua_upvalueindex(1)));
    if (lua_type(L, 1) != LUA_TSTRING && lua_type(L, 1) != LUA_TNUMBER)
      return luaL_argerror(L, 1, "string expected");
    size_t n = 0;
    const char* s = lua_tolstring(L, 1, &n);
    if (!self->out_.append(reinterpret_cast<const uint8_t*>(s), n)) {
      lua_pushinteger(L, -1);
      return 1;
    }
    lua_pushinteger(L, static_cast<lua_Integer>(n));
    return 1;
  }

  const char* top_text() {
    const char* t = lua_tostring(L_, -1);
    return t != nullptr ? t : "(error object is not a string)";
  }

  bool has_global(const char* name) {
    bool f = lua_getglobal(L_, name) == LUA_TFUNCTION;
    lua_pop(L_, 1);
    return f;
  }

  // Calls a hook when defined: true when absent or it returned. A failure is
  // logged; with `fatal` it also fails the flow.
  bool call_hook(const char* name, const uint8_t* bytes, size_t len, bool fatal) {
    if (lua_getglobal(L_, name) != LUA_TFUNCTION) {
      lua_pop(L_, 1);
      return true;
    }
    lua_pushlightuserdata(L_, record());
    int args = 1;
    if (bytes != nullptr) {
      lua_pushlstring(L_, reinterpret_cast<const char*>(bytes), len);
      ++args;
    }
    budget_ = 0;
    if (lua_pcall(L_, args, 0, 0) == LUA_OK) return true;
    vc_logf(4, "[LUA] Error: %s", top_text());
    lua_pop(L_, 1);
    if (fatal) failed_ = true;
    return false;
  }

  StreamPtr inner_;
  std::string name_;
  const char* script_;
  size_t script_len_;
  lua_State* L_ = nullptr;
  size_t used_ = 0;
  long budget_ = 0;
  bool failed_ = false;
  bool loaded_ = false;
  OutQueue out_;
};

}  // namespace
}  // namespace vc::lua

extern "C" vc_stream_t* vc_lua_new(vc_stream_t* inner, const char* script_name, const char* script_text,
                                   size_t script_len) {
  if (inner == nullptr) return nullptr;
  if (script_text == nullptr || !vc::lua::acceptable_name(script_name)) {
    vc_logf(4, "[LUA] Failed to load script: %s", "no script read from the scripts folder");
    return nullptr;
  }
  return vc::new_layer<vc::lua::LuaLayer>(inner, script_name, script_text, script_len);
}

// Its entry in the protocol registry.
namespace vc {
namespace {

// The script's text was read with the configuration; "plugin" names it.
vc_stream_t* wrap_lua(const vc_outbound_t* o, const vc_target_t*, vc_stream_t* inner, const ProtocolParts&) {
  const std::string* script = o->lua_script.get();
  return vc_lua_new(inner, o->plugin.c_str(), script != nullptr ? script->data() : nullptr,
                    script != nullptr ? script->size() : 0);
}

}  // namespace

extern const ProtocolEntry kLuaEntry = {.kind = VC_OUT_LUA, .names = {"lua"}, .tag = "LUA", .wrap = &wrap_lua, .plugin_field = PluginField::kOwn};

}  // namespace vc
