// The transports, plugins and security layers an outbound names, looked up and opened through
// their registry entries over an in-memory inner layer.
#include "transport/transport_registry.h"

#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <string>

#include "testing/memory_layer.h"
#include "transport/plugin_registry.h"
#include "transport/security_registry.h"

namespace {

using vc::testing::CapturedLog;
using vc::testing::HandedLayer;

vc_outbound_t outbound(int transport, const char* server, uint16_t port) {
  vc_outbound_t o{};
  o.transport = transport;
  o.server = server;
  o.port = port;
  return o;
}

TEST(TransportRegistry, EveryTransportIsFoundByItsOwnValueOnce) {
  std::set<int> ids;
  std::set<std::string> names;
  for (const vc::TransportEntry* e : vc::transport_entries()) {
    EXPECT_TRUE(ids.insert(e->id).second) << e->name;
    EXPECT_TRUE(names.insert(e->name).second) << e->name;
    EXPECT_EQ(vc::transport_entry(e->id), e) << e->name;
    // A transport that is the whole path over UDP is opened over it.
    if (e->over_udp) {
      EXPECT_NE(e->open, nullptr) << e->name;
    }
  }
  for (int id : {VC_TRANSPORT_TCP, VC_TRANSPORT_WS, VC_TRANSPORT_GRPC, VC_TRANSPORT_XHTTP, VC_TRANSPORT_MKCP,
                 VC_TRANSPORT_HTTPUPGRADE, VC_TRANSPORT_H2})
    EXPECT_NE(vc::transport_entry(id), nullptr) << id;
  // HTTP/2 makes the TLS layer below offer only "h2".
  EXPECT_STREQ(vc::transport_entry(VC_TRANSPORT_H2)->alpn, "h2");
  EXPECT_EQ(vc::transport_entry(3), nullptr);
}

// The upgrade request's Host: the transport host, else the TLS name, else
// the server, with the port unless it is the scheme's default.
TEST(TransportRegistry, UpgradeTransportsNameTheirHostAndPath) {
  struct Case {
    const char* name;
    int transport;
    const char* server;
    const char* host;
    const char* server_name;
    int security;
    uint16_t port;
    const char* path;
    const char* line;
    const char* host_line;
  } cases[] = {
      {"ws host", VC_TRANSPORT_WS, "192.0.2.7", "cdn.test", "tls.test", VC_SECURITY_TLS, 443, "/ws",
       "GET /ws HTTP/1.1\r\n", "Host: cdn.test\r\n"},
      {"ws tls name, port kept", VC_TRANSPORT_WS, "192.0.2.7", "", "tls.test", VC_SECURITY_TLS, 8443, "",
       "GET / HTTP/1.1\r\n", "Host: tls.test:8443\r\n"},
      {"upgrade server, plain 80", VC_TRANSPORT_HTTPUPGRADE, "192.0.2.7", "", "", VC_SECURITY_NONE, 80, "/u",
       "GET /u HTTP/1.1\r\n", "Host: 192.0.2.7\r\n"},
      {"upgrade ipv6 server", VC_TRANSPORT_HTTPUPGRADE, "2001:db8::1", "", "", VC_SECURITY_NONE, 8080, "/u",
       "GET /u HTTP/1.1\r\n", "Host: [2001:db8::1]:8080\r\n"},
  };
  for (const Case& c : cases) {
    vc_outbound_t o = outbound(c.transport, c.server, c.port);
    o.host = c.host;
    o.server_name = c.server_name;
    o.path = c.path;
    o.security = c.security;
    const vc::TransportEntry* t = vc::transport_for(&o);
    ASSERT_NE(t, nullptr) << c.name;
    ASSERT_NE(t->open, nullptr) << c.name;
    HandedLayer inner;
    inner.given = true;
    int fd = 5;
    vc_stream_t* s = t->open(&o, inner.layer->record(), &fd, vc::TransportParts{});
    ASSERT_NE(s, nullptr) << c.name;
    s->handshake(s);
    std::string sent = inner.layer->sent;
    EXPECT_EQ(sent.rfind(c.line, 0), 0u) << c.name << ": " << sent;
    EXPECT_NE(sent.find(c.host_line), std::string::npos) << c.name << ": " << sent;
    EXPECT_EQ(fd, 5) << c.name;
    s->close(s);
    EXPECT_EQ(inner.closes, 1) << c.name;
  }
}

// A transport that cannot be opened closes the layer it was given, once.
TEST(TransportRegistry, RefusedOpenClosesTheInnerLayerOnce) {
  CapturedLog log;
  for (int id : {VC_TRANSPORT_WS, VC_TRANSPORT_HTTPUPGRADE}) {
    vc_outbound_t o = outbound(id, "192.0.2.7", 80);
    o.host = "a b";
    HandedLayer inner;
    inner.given = true;
    int fd = 5;
    EXPECT_EQ(vc::transport_entry(id)->open(&o, inner.layer->record(), &fd, vc::TransportParts{}), nullptr) << id;
    EXPECT_EQ(inner.closes, 1) << id;
  }
}

// Each of a plugin's names selects its one entry; others select none.
TEST(PluginRegistry, NamesSelectTheirEntry) {
  struct Case {
    const char* name;
    const char* entry;  // null: none
  } cases[] = {
      {"simple-obfs", "simple-obfs"}, {"obfs-local", "simple-obfs"},   {"simpleobfs", "simple-obfs"},
      {"obfs", "simple-obfs"},        {"v2ray_plugin", "v2ray-plugin"}, {"kcptun", "kcptun"},
      {"cloak", "cloak"},             {"shadow-tls", "shadow-tls"},     {"gost", nullptr},
      {"", nullptr},                  {"Cloak", nullptr},               {"obfs4", nullptr},
  };
  for (const Case& c : cases) {
    const vc::PluginEntry* e = vc::plugin_entry(c.name);
    if (c.entry == nullptr) {
      EXPECT_EQ(e, nullptr) << c.name;
    } else {
      ASSERT_NE(e, nullptr) << c.name;
      EXPECT_STREQ(e->name, c.entry) << c.name;
    }
  }
  EXPECT_STREQ(vc::obfs_plugin_entry()->name, "simple-obfs");
}

// What a plugin cannot carry is named in the refusal.
TEST(PluginRegistry, UnavailableSettingsAreNamed) {
  struct Case {
    const char* name;
    const char* plugin;
    const char* mode;
    int security;
    int transport;
    const char* missing;  // null: available
  } cases[] = {
      {"kcptun plain", "kcptun", "", VC_SECURITY_NONE, VC_TRANSPORT_TCP, nullptr},
      {"kcptun under tls", "kcptun", "", VC_SECURITY_TLS, VC_TRANSPORT_TCP, "kcptun"},
      {"kcptun under ws", "kcptun", "", VC_SECURITY_NONE, VC_TRANSPORT_WS, "kcptun"},
      {"v2ray-plugin websocket", "v2ray-plugin", "", VC_SECURITY_TLS, VC_TRANSPORT_WS, nullptr},
      {"v2ray-plugin quic", "v2ray-plugin", "quic", VC_SECURITY_NONE, VC_TRANSPORT_TCP, "v2ray-plugin mode quic"},
  };
  for (const Case& c : cases) {
    vc_outbound_t o = outbound(c.transport, "192.0.2.7", 8388);
    o.plugin = c.plugin;
    o.plugin_mode = c.mode;
    o.security = c.security;
    const vc::PluginEntry* e = vc::plugin_entry(c.plugin);
    ASSERT_NE(e, nullptr) << c.name;
    const char* missing = nullptr;
    char text[64];
    bool available = e->available == nullptr || e->available(&o, &missing, text);
    EXPECT_EQ(available, c.missing == nullptr) << c.name;
    if (c.missing != nullptr) {
      EXPECT_STREQ(missing, c.missing) << c.name;
    }
  }
}

// A plugin layer that cannot be made closes the layer it was given, once,
// and says so.
TEST(PluginRegistry, RefusedLayerClosesTheInnerLayerOnce) {
  struct Case {
    const char* name;
    const char* plugin;
    const char* obfs_host;
    const char* line;
  } cases[] = {
      {"obfs host with a space", "simple-obfs", "a b", "simple-obfs layer could not be made"},
      {"cloak without its user id and key", "cloak", "", "Cloak layer could not be made"},
  };
  for (const Case& c : cases) {
    CapturedLog log;
    vc_outbound_t o = outbound(VC_TRANSPORT_TCP, "192.0.2.7", 8388);
    o.plugin = c.plugin;
    o.obfs = "http";
    o.obfs_host = c.obfs_host;
    const vc::PluginEntry* e = vc::plugin_entry(c.plugin);
    ASSERT_NE(e, nullptr) << c.name;
    auto open = e->open_above_transport != nullptr ? e->open_above_transport : e->open_below_transport;
    ASSERT_NE(open, nullptr) << c.name;
    HandedLayer inner;
    inner.given = true;
    EXPECT_EQ(open(&o, inner.layer->record()), nullptr) << c.name;
    EXPECT_EQ(inner.closes, 1) << c.name;
    EXPECT_TRUE(log.contains(c.line)) << c.name;
  }
}

// The layer between the socket and the transport: ShadowTLS whenever the
// outbound sets its version (its cover handshake replaces the outbound's
// TLS), else the security value's; none for a value this build lacks.
TEST(SecurityRegistry, OutboundSelectsItsLayer) {
  struct Case {
    const char* name;
    int security;
    int shadowtls_version;
    const char* entry;  // null: none
  } cases[] = {
      {"plain", VC_SECURITY_NONE, 0, "plain"},         {"tls", VC_SECURITY_TLS, 0, "TLS"},
      {"reality", VC_SECURITY_REALITY, 0, "REALITY"},  {"shadowtls v3", VC_SECURITY_NONE, 3, "ShadowTLS"},
      {"shadowtls over tls", VC_SECURITY_TLS, 2, "ShadowTLS"}, {"unknown value", 9, 0, nullptr},
  };
  for (const Case& c : cases) {
    vc_outbound_t o = outbound(VC_TRANSPORT_TCP, "192.0.2.7", 443);
    o.security = c.security;
    o.shadowtls_version = c.shadowtls_version;
    const vc::SecurityEntry* e = vc::security_for(&o);
    if (c.entry == nullptr) {
      EXPECT_EQ(e, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_STREQ(e->name, c.entry) << c.name;
    // One place at most: on the socket itself, or on the plain socket layer.
    EXPECT_FALSE(e->over_socket != nullptr && e->over_plain != nullptr) << c.name;
  }
  EXPECT_EQ(vc::security_entry(-1), nullptr);
}

}  // namespace
