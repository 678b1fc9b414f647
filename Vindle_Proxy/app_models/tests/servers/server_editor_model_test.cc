#include "app_models/servers/editor/server_editor_model.h"

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "app_models/testing/sample_server.h"

namespace vindle::app {
namespace {

using P = ProxyProtocol;

std::string join(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& item : list) out += (out.empty() ? "" : " ") + item;
  return out;
}

// The flags of a spec as a short word list, in the table's column order.
std::string flags(const FieldSpec& s) {
  std::vector<std::string> on;
  if (s.showFlow) on.push_back("flow");
  if (s.showSSR) on.push_back("ssr");
  if (s.showObfs) on.push_back("obfs");
  if (s.showALPN) on.push_back("alpn");
  if (s.showECH) on.push_back("ech");
  if (s.showCongestion) on.push_back("congestion");
  if (s.showWireGuard) on.push_back("wg");
  if (s.showOneTimeAuth) on.push_back("ota");
  if (s.showPlugin) on.push_back("plugin");
  return join(on);
}

TEST(FieldSpec, OneRowPerProtocol) {
  const std::string all = "tcp ws grpc xhttp kcp httpupgrade";
  const std::string opt_user = "Username (optional)", opt_pw = "Password (optional)";
  struct Row {
    P type;
    std::string identity, secret;
    bool method, alterId;
    std::string transports, tls, flags;
  } rows[] = {
      {P::shadowsocks, "", "Password", true, false, "", "", "obfs ota plugin"},
      {P::shadowsocksR, "", "Password", true, false, "", "", "ssr obfs"},
      {P::vmess, "UUID", "", false, true, all, "none tls", "alpn"},
      {P::vless, "UUID", "", false, false, all, "none tls reality", "flow alpn ech"},
      {P::socks5, opt_user, opt_pw, false, false, "", "", ""},
      {P::socks5OverTLS, opt_user, opt_pw, false, false, "", "tls", "ech"},
      {P::http, opt_user, opt_pw, false, false, "", "", ""},
      {P::https, opt_user, opt_pw, false, false, "", "tls", "ech"},
      {P::http2, opt_user, opt_pw, false, false, "", "tls", "ech"},
      {P::trojan, "", "Password", false, false, "tcp ws grpc httpupgrade", "tls", "ech"},
      {P::snell, "", "PSK", false, false, "", "", "obfs"},
      {P::anytls, "", "Password", false, false, "", "tls", "alpn ech"},
      {P::hysteria, "", "Auth / Password", false, false, "", "tls", "obfs alpn ech"},
      {P::hysteria2, "", "Password", false, false, "", "tls", "obfs alpn ech"},
      {P::wireguard, "Private Key", "Peer Public Key", false, false, "", "", "wg"},
      {P::tuic, "UUID", "Password", false, false, "", "tls", "alpn ech congestion"},
      {P::ssh, "Username", "Password", false, false, "", "", ""},
      {P::mieru, "Username", "Password", false, false, "", "", ""},
      {P::juicity, "UUID", "Password", false, false, "", "tls", "alpn ech congestion"},
      {P::openConnect, "Username", "Password", false, false, "", "tls", ""},
      {P::openWeb, "", "", false, false, "", "", ""},
      {P::subscribe, "", "Password", false, false, "", "", ""},
      {P::brook, "", "Password", false, false, "", "", ""},
      {P::lua, "", "Password", false, false, "", "", ""},
      {P::haGroup, "", "Password", false, false, "", "", ""},
      {P::relay, "", "Password", false, false, "", "", ""},
  };
  EXPECT_EQ(std::size(rows), 26u);
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(rawValue(row.type)));
    FieldSpec s = FieldSpec::forType(row.type);
    EXPECT_EQ(s.identityLabel.value_or(""), row.identity);
    EXPECT_EQ(s.secretLabel.value_or(""), row.secret);
    EXPECT_EQ(s.showMethod, row.method);
    EXPECT_EQ(s.showAlterId, row.alterId);
    EXPECT_EQ(join(s.transports), row.transports);
    EXPECT_EQ(join(s.tlsModes), row.tls);
    EXPECT_EQ(flags(s), row.flags);
  }
  EXPECT_TRUE(supportsShadowTLS(P::snell));
  EXPECT_FALSE(supportsShadowTLS(P::hysteria2));
  EXPECT_TRUE(supportsClientCertificate(P::trojan));
  EXPECT_FALSE(supportsClientCertificate(P::shadowsocks));
  EXPECT_FALSE(supportsDNSOverride(P::relay));
  EXPECT_TRUE(supportsDNSOverride(P::wireguard));
}

ProxyServer stored(P type) {
  ProxyServer s = testing::sampleServer("Tokyo", "203.0.113.5", 443, type);
  return s;
}

TEST(ServerForm, NewAndStoredServersOpenWithTheDefaultsAndStoredValues) {
  ServerForm fresh = ServerForm::forNewServer();
  EXPECT_EQ(fresh.selectedType, P::shadowsocks);
  EXPECT_EQ(fresh.port, "8388");
  EXPECT_EQ(fresh.method, "aes-256-gcm");
  EXPECT_EQ(fresh.selectedTransport, "tcp");
  EXPECT_EQ(fresh.tlsMode, "none");
  EXPECT_EQ(fresh.shadowtlsVersion, "3");
  EXPECT_EQ(fresh.fragmentLengthMin, "40");
  EXPECT_EQ(fresh.fragmentLengthMax, "60");

  ProxyServer s = stored(P::vless);
  s.tls = "";  // stored empty: no default applied
  s.remark = "";
  s.alpn = std::vector<std::string>{"h2", "http/1.1"};
  s.mux = "OFF";
  s.wgCipher = "AES128-GCM";
  ServerForm f = ServerForm::from(s);
  EXPECT_EQ(f.tlsMode, "");
  EXPECT_EQ(f.remark, "");
  EXPECT_EQ(f.alpn, "h2,http/1.1");
  EXPECT_TRUE(f.muxEnabled);
  EXPECT_EQ(f.wgCipher, "aes128-gcm");
  s.mux = "off";
  s.wgCipher = "chacha";
  s.tls.reset();
  s.remark.reset();
  f = ServerForm::from(s);
  EXPECT_FALSE(f.muxEnabled);
  EXPECT_EQ(f.wgCipher, "");
  EXPECT_EQ(f.tlsMode, "none");
  EXPECT_EQ(f.remark, "Tokyo");
  EXPECT_EQ(ServerForm::from(stored(P::trojan)).tlsMode, "tls");
  EXPECT_EQ(ServerForm::from(stored(P::shadowsocksR)).method, "aes-256-gcm");
}

TEST(ServerForm, TypeChangeAdjustsMethodTransportTlsAndOneTimeAuth) {
  ServerForm f = ServerForm::forNewServer();
  f.method = "  ";
  f.oneTimeAuth = true;
  f.applyTypeChange(P::shadowsocksR);
  EXPECT_EQ(f.method, "aes-256-cfb");
  EXPECT_FALSE(f.oneTimeAuth);
  f.selectedTransport = "kcp";
  f.applyTypeChange(P::trojan);  // no kcp there: the first transport
  EXPECT_EQ(f.selectedTransport, "tcp");
  EXPECT_EQ(f.tlsMode, "tls");
  f.selectedTransport = "grpc";
  f.applyTypeChange(P::vless);
  EXPECT_EQ(f.selectedTransport, "grpc");
  f.tlsMode = "reality";
  f.applyTypeChange(P::vmess);  // reality not offered: tls
  EXPECT_EQ(f.tlsMode, "tls");
  f.applyTypeChange(P::snell);
  EXPECT_EQ(f.selectedTransport, "tcp");
  EXPECT_EQ(f.tlsMode, "none");
  f.method = "chacha20-ietf-poly1305";
  f.applyTypeChange(P::shadowsocks);
  EXPECT_EQ(f.method, "chacha20-ietf-poly1305");
}

// A new server's form switched to `type`, its connection fields typed in.
ServerForm typedForm(P type, std::string host, std::string port, std::string uuid = "", std::string secret = "") {
  ServerForm f = ServerForm::forNewServer();
  f.applyTypeChange(type);
  f.host = std::move(host);
  f.port = std::move(port);
  f.uuid = std::move(uuid);
  f.secret = std::move(secret);
  return f;
}

// The field and problem of a failed check, as a case names it.
struct Failure {
  std::string field;
  FieldProblem problem;
  bool operator==(const Failure&) const = default;
};

std::optional<Failure> firstFailure(const SaveResult& result) {
  if (result.errors.empty()) return std::nullopt;
  return Failure{result.errors.front().field, result.errors.front().problem};
}

TEST(ServerSave, ChecksInOrderNamingTheFieldAndTheProblem) {
  struct Case {
    const char* name;
    P type;
    std::string host, port, method, uuid, secret;
    std::optional<Failure> first;
  } cases[] = {
      {"host only spaces", P::socks5, "   ", "x", "", "", "", Failure{"host", FieldProblem::missing}},
      {"port with a space", P::socks5, "h", " 443", "", "", "", Failure{"port", FieldProblem::invalid}},
      {"port too large", P::socks5, "h", "70000", "", "", "", Failure{"port", FieldProblem::invalid}},
      {"port zero", P::socks5, "h", "0", "", "", "", Failure{"port", FieldProblem::invalid}},
      {"port minus one", P::socks5, "h", "-1", "", "", "", Failure{"port", FieldProblem::invalid}},
      {"port letter", P::socks5, "h", "44a", "", "", "", Failure{"port", FieldProblem::invalid}},
      {"port empty", P::socks5, "h", "", "", "", "", Failure{"port", FieldProblem::invalid}},
      {"plus sign", P::socks5, "h", "+443", "", "", "", std::nullopt},
      {"highest port", P::socks5, "h", "65535", "", "", "", std::nullopt},
      {"no method", P::shadowsocksR, "h", "1", " ", "", "pw", Failure{"method", FieldProblem::missing}},
      {"no uuid", P::vmess, "h", "1", "", "", "", Failure{"uuid", FieldProblem::missing}},
      {"no keys", P::wireguard, "h", "1", "", "", "", Failure{"uuid", FieldProblem::missing}},
      {"no peer key", P::wireguard, "h", "1", "", "key", "", Failure{"secret", FieldProblem::missing}},
      {"no psk", P::snell, "h", "1", "", "", "", Failure{"secret", FieldProblem::missing}},
      {"tuic password", P::tuic, "h", "1", "", "id", "", Failure{"secret", FieldProblem::missing}},
      {"optional both", P::socks5, "h", "1080", "", "", "", std::nullopt},
      {"open web", P::openWeb, "h", "1", "", "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    ServerForm f = typedForm(c.type, c.host, c.port, c.uuid, c.secret);
    f.method = c.method;
    SaveResult result = saveServerForm(f, std::nullopt, Uuid::random());
    EXPECT_EQ(firstFailure(result), c.first) << c.name;
    if (c.first) {
      EXPECT_EQ(result.errors.front(), (FieldError{c.first->field, c.first->problem, c.type})) << c.name;
    }
    EXPECT_EQ(result.server.has_value(), !c.first) << c.name;
  }
}

// Every failing field is named at once, so each can be marked beside it.
TEST(ServerSave, EveryFailedCheckNamesItsField) {
  struct Case {
    const char* name;
    P type;
    std::string host, port, uuid;
    std::vector<Failure> failures;
  } cases[] = {
      {"port out of range", P::socks5, "h", "70000", "", {{"port", FieldProblem::invalid}}},
      {"host and port", P::socks5, " ", "x", "", {{"host", FieldProblem::missing}, {"port", FieldProblem::invalid}}},
      {"all three", P::vmess, "", "0", "",
       {{"host", FieldProblem::missing}, {"port", FieldProblem::invalid}, {"uuid", FieldProblem::missing}}},
      {"nothing wrong", P::vmess, "h", "443", "b831381d-6324-4d53-ad4f-8cda48b30811", {}},
  };
  for (const auto& c : cases) {
    ServerForm f = typedForm(c.type, c.host, c.port, c.uuid);
    std::vector<FieldError> errors;
    for (const auto& failure : c.failures) errors.push_back({failure.field, failure.problem, c.type});
    EXPECT_EQ(validateServerForm(f), errors) << c.name;
    SaveResult result = saveServerForm(f, std::nullopt, Uuid::random());
    EXPECT_EQ(result.errors, errors) << c.name;
    EXPECT_EQ(firstFailure(result).has_value(), !errors.empty()) << c.name;
  }
  EXPECT_EQ(transportTitle("ws"), "WebSocket");
  EXPECT_EQ(transportTitle("grpc"), "gRPC");
  EXPECT_EQ(transportTitle("something-new"), "something-new");
  EXPECT_EQ(tlsModeTitle("reality"), "REALITY");
}

ProxyServer saved(const ServerForm& f, const std::optional<ProxyServer>& existing = std::nullopt) {
  SaveResult result = saveServerForm(f, existing, Uuid::random());
  EXPECT_TRUE(result.errors.empty()) << (result.errors.empty() ? "" : result.errors.front().field);
  return result.server.value_or(ProxyServer{});
}

ServerForm formFor(P type) {
  return typedForm(type, "  example.org \n", "443", "b831381d-6324-4d53-ad4f-8cda48b30811", "pw");
}

TEST(ServerSave, NormalisesAndKeepsOnlyWhatTheProtocolOffers) {
  ServerForm f = formFor(P::vless);
  f.alpn = " h2 , ,http/1.1,";
  f.tlsMode = "reality";
  f.publicKey = "pk";
  f.shortId = "ab";
  f.fingerprint = "chrome";
  f.selectedTransport = "grpc";
  f.grpcServiceName = "svc";
  f.wsPath = "/ignored";
  f.muxEnabled = true;
  ProxyServer s = saved(f);
  EXPECT_EQ(s.host, "example.org");
  EXPECT_EQ(s.name, "example.org");
  EXPECT_FALSE(s.remark);
  EXPECT_FALSE(s.password);  // vless has no secret field
  EXPECT_EQ(s.alpn, (std::vector<std::string>{"h2", "http/1.1"}));
  EXPECT_EQ(s.tls, "reality");
  EXPECT_EQ(s.publicKey, "pk");
  EXPECT_EQ(s.fingerprint, "chrome");
  EXPECT_EQ(s.transport, "grpc");
  EXPECT_EQ(s.grpcServiceName, "svc");
  EXPECT_FALSE(s.wsPath);
  EXPECT_EQ(s.mux, "cool");
  f.tlsMode = "tls";
  s = saved(f);
  EXPECT_FALSE(s.publicKey);
  EXPECT_FALSE(s.fingerprint);

  ServerForm vmess = formFor(P::vmess);
  vmess.tlsMode = "none";
  vmess.sni = "sni.example";
  vmess.allowInsecure = true;
  vmess.alpn = "h2";
  s = saved(vmess);
  EXPECT_FALSE(s.tls);
  EXPECT_FALSE(s.sni);
  EXPECT_FALSE(s.allowInsecure);
  EXPECT_FALSE(s.alpn);
  EXPECT_FALSE(s.transport);

  ServerForm trojan = formFor(P::trojan);
  trojan.tlsMode = "none";  // always on for trojan
  EXPECT_EQ(saved(trojan).tls, "tls");

  ServerForm kcp = formFor(P::vmess);
  kcp.selectedTransport = "kcp";
  EXPECT_EQ(saved(kcp).mkcpSeed, "");  // stored even when empty

  ServerForm ss = formFor(P::shadowsocks);
  ss.selectedPlugin = Plugin::kcptun;
  ss.pluginOpts = "  crypt=aes;mode=fast2  ";
  ss.shadowtlsPassword = "stls";
  ss.shadowtlsVersion = "three";
  ss.fragmentEnabled = true;
  ss.fragmentLengthMin = "";
  ss.fragmentLengthMax = "x";
  s = saved(ss);
  ASSERT_TRUE(s.pluginOptions);
  EXPECT_EQ(s.pluginOptions->at("raw"), "crypt=aes;mode=fast2");
  EXPECT_EQ(s.shadowtlsVersion, 3);
  EXPECT_EQ(s.fragmentLengthMin, 40);
  EXPECT_EQ(s.fragmentLengthMax, 60);
  ss.selectedPlugin = Plugin::simpleObfs;
  ss.shadowtlsPassword = "";
  ss.fragmentEnabled = false;
  s = saved(ss);
  EXPECT_FALSE(s.pluginOptions);
  EXPECT_FALSE(s.shadowtlsVersion);
  EXPECT_FALSE(s.fragmentEnabled);

  ServerForm hy2 = formFor(P::hysteria2);
  hy2.shadowtlsPassword = "x";
  hy2.fragmentEnabled = true;
  s = saved(hy2);
  EXPECT_FALSE(s.shadowtlsPassword);
  EXPECT_FALSE(s.fragmentEnabled);
}

// SSH keeps the server's host key as typed (a fingerprint or a public key);
// an empty one leaves the first connection to trust and remember the key.
TEST(ServerSave, SshHostKey) {
  struct Case {
    const char* name;
    std::string typed;
    std::optional<std::string> stored;
    std::optional<Failure> failure;
  } cases[] = {
      {"none", "  ", std::nullopt, std::nullopt},
      {"fingerprint", " SHA256:JXzCRAqcACU8KR+kcSyiW06Qr8whxdfnllju3dpkzX4\n",
       "SHA256:JXzCRAqcACU8KR+kcSyiW06Qr8whxdfnllju3dpkzX4", std::nullopt},
      {"public key", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAINEgX1IGYPB5xAymKPYr8NHav/Cx9TCJI8VDoR8OaCTI me@host",
       "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAINEgX1IGYPB5xAymKPYr8NHav/Cx9TCJI8VDoR8OaCTI me@host", std::nullopt},
      {"not a key", "hello", std::nullopt, Failure{"sshHostKey", FieldProblem::invalid}},
  };
  EXPECT_TRUE(FieldSpec::forType(P::ssh).showHostKey);
  EXPECT_FALSE(FieldSpec::forType(P::mieru).showHostKey);
  for (const auto& c : cases) {
    ServerForm f = formFor(P::ssh);
    f.publicKey = c.typed;
    SaveResult result = saveServerForm(f, std::nullopt, Uuid::random());
    EXPECT_EQ(firstFailure(result), c.failure) << c.name;
    if (result.server) {
      EXPECT_EQ(result.server->publicKey, c.stored) << c.name;
      EXPECT_EQ(ServerForm::from(*result.server).publicKey, c.stored.value_or("")) << c.name;
    }
  }
}

TEST(ServerSave, EditingKeepsTheIdAndWhatTheFormDoesNotShow) {
  ProxyServer relay = stored(P::relay);
  relay.password = "pw";
  relay.members = std::vector<ProxyServer>{stored(P::shadowsocks), stored(P::trojan)};
  relay.subscriptionURL = "https://sub.example/list";
  relay.latency = 80;
  ProxyServer wg = stored(P::wireguard);
  wg.providerRef = "astrill:12";
  wg.wgMTU = 1280;
  wg.uuid = "private";
  wg.password = "peer";
  for (const ProxyServer& before : {relay, wg}) {
    ProxyServer after = saved(ServerForm::from(before), before);
    EXPECT_EQ(after.id, before.id);
    EXPECT_EQ(after.members.has_value(), before.members.has_value());
    if (before.members) {
      EXPECT_EQ(after.members->size(), before.members->size());
    }
    EXPECT_EQ(after.providerRef, before.providerRef);
    EXPECT_EQ(after.wgMTU, before.wgMTU);
    EXPECT_FALSE(after.subscriptionURL);  // the edited server is the user's own
    EXPECT_FALSE(after.latency);
  }
}

TEST(ServerSave, TheSniMarkFollowsWhatTheUserDidToTheSni) {
  struct Row {
    const char* name;
    bool editing;
    std::optional<std::string> storedSni;
    bool storedMark;
    std::string typedSni;
    bool mark;
  } rows[] = {
      {"adding with an SNI", false, std::nullopt, false, "sni.example", true},
      {"adding without one", false, std::nullopt, false, "", false},
      {"unchanged keeps no mark", true, "sni.example", false, "sni.example", false},
      {"unchanged keeps the mark", true, "sni.example", true, "sni.example", true},
      {"spaces around the same SNI", true, "sni.example", false, "  sni.example ", false},
      {"changed", true, "sni.example", false, "other.example", true},
      {"cleared", true, "sni.example", false, "", true},
      {"typed where there was none", true, std::nullopt, false, "sni.example", true},
      {"still none", true, std::nullopt, false, "", false},
  };
  for (const auto& row : rows) {
    std::optional<ProxyServer> existing;
    if (row.editing) {
      existing = stored(P::trojan);
      existing->tls = "tls";
      existing->password = "pw";
      existing->sni = row.storedSni;
      existing->sniUserSet = row.storedMark;
    }
    ServerForm f = existing ? ServerForm::from(*existing) : formFor(P::trojan);
    f.sni = row.typedSni;
    EXPECT_EQ(saved(f, existing).sniUserSet, row.mark) << row.name;
  }
}

}  // namespace
}  // namespace vindle::app
