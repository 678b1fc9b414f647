// The Lua layer over an in-memory inner layer, with scripts in a temporary
// scripts folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "protocol/lua_layer.h"
#include "testing/memory_layer.h"
#include "testing/test_directory.h"

namespace {

namespace fs = std::filesystem;
using vc::testing::CapturedLog;
using vc::testing::MemoryLayer;

const uint8_t* u8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

class LuaLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = root_.path() / "Scripts";
    fs::create_directory(dir_);
  }
  void script(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
  vc_stream_t* open(const std::string& name) {
    inner_ = new MemoryLayer();
    inner_->close_count = &closes_;
    // As the engine does: the text is read once, the layer gets it.
    std::string text;
    const char* why = "";
    read_ok_ = vc::lua::read_script(dir_.c_str(), name.c_str(), text, &why);
    vc_stream_t* s = vc_lua_new(inner_->record(), name.c_str(), read_ok_ ? text.data() : nullptr, text.size());
    if (s == nullptr) inner_->record()->close(inner_->record());
    return s;
  }
  vindle::testing::TempDirectory root_{"vindle-lua"};
  fs::path dir_;
  MemoryLayer* inner_ = nullptr;
  int closes_ = 0;
  bool read_ok_ = false;
};

TEST_F(LuaLayer, WithoutHooksBytesPassBothWays) {
  script("plain.lua", "local x = 1\n");
  vc_stream_t* s = open("plain.lua");
  ASSERT_NE(s, nullptr);
  std::string up(1 << 20, '\0');
  for (size_t i = 0; i < up.size(); ++i) up[i] = static_cast<char>(i * 7 + (i >> 9));
  size_t at = 0;
  for (int round = 0; at < up.size() && round < 10000; ++round) {
    inner_->refuse_writes = round % 3 == 0;
    ssize_t w = s->write(s, u8(up) + at, std::min<size_t>(40000, up.size() - at));
    ASSERT_GE(w, 0);
    at += static_cast<size_t>(w);
  }
  inner_->refuse_writes = false;
  EXPECT_EQ(s->flush(s), 0);
  EXPECT_TRUE(inner_->sent == up);
  inner_->incoming = up;
  std::string back;
  uint8_t buf[16384];
  for (ssize_t n; (n = s->read(s, buf, sizeof buf)) > 0;) back.append(reinterpret_cast<char*>(buf), n);
  EXPECT_TRUE(back == up);
  s->close(s);
  EXPECT_EQ(closes_, 1);
}

TEST_F(LuaLayer, SandboxHasNoWayOut) {
  script("probe.lua", R"(
function wa_lua_on_handshake_cb(ctx)
  local f = function() return 1 end
  local parts = {tostring(io), tostring(os), tostring(require), tostring(dofile), tostring(loadfile),
                 tostring(debug), tostring(package), tostring(coroutine)}
  local fn, err = load(string.dump(f))
  parts[#parts + 1] = fn == nil and "binary refused" or "binary loaded"
  parts[#parts + 1] = load("return 2")() == 2 and "text ok" or "text refused"
  backend.write(table.concat(parts, " "))
end)");
  vc_stream_t* s = open("probe.lua");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->flush(s), 0);
  EXPECT_EQ(inner_->sent, "nil nil nil nil nil nil nil nil binary refused text ok");
  s->close(s);
}

TEST_F(LuaLayer, RunawayScriptsEndOnlyTheirFlow) {
  struct Case {
    const char* name;
    const char* hook;
    const char* log;
  };
  const Case cases[] = {
      {"endless loop", "while true do end", "instruction budget exhausted"},
      {"huge string", "local s = string.rep('x', 1 << 30) backend.write(s)", "not enough memory"},
      {"error", "error('boom')", "boom"},
      {"table to write", "backend.write({})", "string expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    script("bad.lua", std::string("function wa_lua_on_write_cb(ctx, data) ") + c.hook + " end");
    vc_stream_t* s = open("bad.lua");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->write(s, u8(std::string("hello")), 5), -1);
    EXPECT_EQ(s->write(s, u8(std::string("again")), 5), -1);
    EXPECT_TRUE(log.contains("[LUA] Error: "));
    EXPECT_TRUE(log.contains(c.log));
    EXPECT_TRUE(inner_->sent.empty());
    s->close(s);
  }
  // A fresh flow on the same script folder is unaffected.
  script("good.lua", "function wa_lua_on_write_cb(ctx, data) backend.write(data) end");
  vc_stream_t* s = open("good.lua");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->write(s, u8(std::string("fine")), 4), 4);
  EXPECT_EQ(inner_->sent, "fine");
  s->close(s);
}

TEST_F(LuaLayer, ObservingHooksOnlyLog) {
  CapturedLog log;
  script("observe.lua", R"(
function wa_lua_on_read_cb(ctx, data) error("read hook " .. #data) end
function wa_lua_on_close_cb(ctx) error("close hook") end)");
  vc_stream_t* s = open("observe.lua");
  ASSERT_NE(s, nullptr);
  inner_->incoming = "abc";
  uint8_t buf[8];
  EXPECT_EQ(s->read(s, buf, sizeof buf), 3);
  EXPECT_EQ(s->write(s, u8(std::string("xy")), 2), 2);
  s->close(s);
  EXPECT_TRUE(log.contains("[LUA] Error: observe.lua:2: read hook 3"));
  EXPECT_TRUE(log.contains("close hook"));
  EXPECT_EQ(closes_, 1);
}

TEST_F(LuaLayer, ScriptOutputUnderBackPressureIsKept) {
  script("twice.lua", "function wa_lua_on_write_cb(ctx, data) backend.write(data) backend.write(data) end");
  vc_stream_t* s = open("twice.lua");
  ASSERT_NE(s, nullptr);
  inner_->refuse_writes = true;
  std::string want;
  int zeros = 0;
  for (int i = 0; i < 40; ++i) {
    std::string chunk(10000, static_cast<char>('a' + i % 26));
    ssize_t w = s->write(s, u8(chunk), chunk.size());
    if (w == 0) {
      ++zeros;
      inner_->refuse_writes = false;
      s->flush(s);
      inner_->refuse_writes = true;
      w = s->write(s, u8(chunk), chunk.size());
    }
    ASSERT_EQ(w, 10000);
    want += chunk + chunk;
  }
  inner_->refuse_writes = false;
  EXPECT_EQ(s->flush(s), 0);
  EXPECT_GT(zeros, 0);
  EXPECT_TRUE(inner_->sent == want);
  s->close(s);
}

TEST_F(LuaLayer, OnlyBareScriptNamesInTheFolder) {
  script("ok.lua", "");
  std::ofstream(root_.path() / "outside.lua") << "";
  fs::create_symlink(root_.path() / "outside.lua", dir_ / "link.lua");
  fs::create_directory(dir_ / "folder.lua");
  script("huge.lua", "--" + std::string(vc::lua::kMaxScript, 'x') + "\n");
  const char* refused[] = {"../outside.lua", "/etc/passwd", "link.lua", "ok.txt",     "missing.lua",
                           ".lua",           "a/../ok.lua", "huge.lua", "folder.lua"};
  for (const char* name : refused) {
    SCOPED_TRACE(name);
    CapturedLog log;
    closes_ = 0;
    EXPECT_EQ(open(name), nullptr);
    EXPECT_FALSE(read_ok_);
    EXPECT_EQ(closes_, 1);  // closed by the test: the layer left it alone
    EXPECT_TRUE(log.contains("[LUA] Failed to load script: "));
  }
  CapturedLog log;
  script("broken.lua", "this is not lua");
  EXPECT_EQ(open("broken.lua"), nullptr);
  EXPECT_TRUE(log.contains("[LUA] Failed to load script: broken.lua:1:"));
  vc_stream_t* s = open("ok.lua");
  ASSERT_NE(s, nullptr);
  s->close(s);
}

}  // namespace
