#!/usr/bin/env python3
"""What people bring in arrives whole, seen through the verbs.

A table of real-world shaped documents per importer (Clash, ".conf", sing-box,
Surge, share links) is imported with `profile import` (or `config import`)
and each row's expectations are checked on `engine-config`: the MATCH target,
the user names, the keys, the first port. Then link lists, base64 link lists,
sing-box and Surge documents make a round trip through `profile export` and
`profile import`; the engine outbounds of both imports must agree field by
field.

Runs without root: the store, settings and runtime folders are pointed into a
scratch directory of its own (as the other verb scripts do).

usage: import_fidelity_cli.py VINDLEPROXY
"""

import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile

PROGRAM = None

CLASH_PROXY_GROUP = """proxies:
  - {name: a, type: ss, server: 192.0.2.1, port: 8388, cipher: aes-256-gcm, password: pw}
  - {name: b, type: ss, server: 192.0.2.2, port: 8388, cipher: aes-256-gcm, password: pw}
  - {name: s5, type: socks5, server: 192.0.2.3, port: 1080, username: alice, password: secret}
  - {name: web, type: http, server: 192.0.2.4, port: 3128, username: bob, password: pw2}
  - name: jump
    type: ssh
    server: 192.0.2.5
    port: 22
    username: carol
    private-key: "-----BEGIN OPENSSH PRIVATE KEY-----\\nAAAA\\n-----END OPENSSH PRIVATE KEY-----"
proxy-groups:
  - {name: PROXY, type: select, proxies: [a, b, s5, web, jump]}
rules:
  - DOMAIN-SUFFIX,example.org,DIRECT
  - DOMAIN-SUFFIX,google.com,PROXY
  - MATCH,PROXY
"""

SINGBOX = json.dumps({"outbounds": [
    {"type": "socks", "tag": "s5", "server": "192.0.2.3", "server_port": 1080, "version": "5",
     "username": "alice", "password": "secret"},
    {"type": "http", "tag": "web", "server": "192.0.2.4", "server_port": 3128, "username": "bob", "password": "pw2"},
    {"type": "ssh", "tag": "jump", "server": "192.0.2.5", "server_port": 22, "user": "carol",
     "private_key": "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----"},
    {"type": "direct", "tag": "direct"},
]})

SURGE = """[Proxy]
s5 = socks5, 192.0.2.3, 1080, alice, secret
web = http, 192.0.2.4, 3128, username=bob, password=pw2
jump = ssh, 192.0.2.5, 22, username=carol, password=pw3
"""

HY2_DOCS = "hysteria2://letmein@example.com:123,5000-6000/?insecure=1&obfs=salamander&obfs-password=gawrgura&pinSHA256=" \
           + "ab" * 32 + "&sni=real.example.com#hy2"

WG_LINK = "wireguard://cHJpdmF0ZWtleXByaXZhdGVrZXlwcml2YXRla2V5cHJpdmE=@198.51.100.7:51820?publickey=" \
          "cGVlcmtleXBlZXJrZXlwZWVya2V5cGVlcmtleXBlZXJrZXk%3D&address=10.0.0.2%2F32&reserved=1,2,3#wg"


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def run(*args, check=True):
    result = subprocess.run([PROGRAM, *args], capture_output=True, text=True, timeout=120)
    if check and result.returncode != 0:
        fail(f"{' '.join(args)} exited {result.returncode}: {result.stderr}")
    return result


def fresh_store(work):
    """An empty scratch store for each case: every import starts alone."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "run"))
    os.environ["VINDLE_PROXY_INSTALL_DIRECTORY"] = os.path.join(work, "shared")
    os.environ["XDG_CONFIG_HOME"] = os.path.join(work, "config")
    os.environ["XDG_RUNTIME_DIR"] = os.path.join(work, "run")
    os.environ["HOME"] = work


def import_text(work, text, suffix, *extra):
    path = os.path.join(work, "input" + suffix)
    with open(path, "w") as f:
        f.write(text)
    report = json.loads(run("profile", "import", path, "--activate", "--json", *extra).stdout)
    return report


def engine_config():
    return json.loads(run("engine-config", "--mode", "config").stdout)


def outbounds(doc):
    return {o["tag"]: o for o in doc.get("outbounds") or []}


def final_action(doc):
    finals = [r["action"] for r in doc["route"]["rules"] if r["type"].lower() == "final"]
    if not finals:
        fail("no final rule: " + json.dumps(doc["route"]["rules"]))
    return finals[-1]


def rule_action(doc, value):
    return [r["action"] for r in doc["route"]["rules"] if r["value"] == value]


def expect(what, got, want):
    if got != want:
        fail(f"{what}: got {got!r}, expected {want!r}")


def check_users(doc, label):
    out = outbounds(doc)
    for tag, user in (("s5", "alice"), ("web", "bob"), ("jump", "carol")):
        if tag not in out:
            continue
        expect(f"{label}: the user of {tag}", out[tag].get("uuid") or out[tag].get("username"), user)
    return out


def case_clash_proxy_group(work):
    import_text(work, CLASH_PROXY_GROUP, ".yaml")
    doc = engine_config()
    expect("MATCH,PROXY goes to the PROXY group", final_action(doc), "PROXY")
    expect("a PROXY rule goes to the group", rule_action(doc, "google.com"), ["PROXY"])
    expect("DIRECT stays direct", rule_action(doc, "example.org"), ["direct"])
    out = check_users(doc, "clash")
    expect("the ssh user", out["jump"].get("uuid"), "carol")
    if "BEGIN OPENSSH PRIVATE KEY" not in json.dumps(out["jump"]):
        fail("the ssh private key did not reach the engine: " + json.dumps(out["jump"]))


def case_conf_quick_start(work):
    # The servers first (a ".conf" group names saved servers), then the
    # quick-start profile whose group is "Proxy".
    import_text(work, "ss://" + base64.b64encode(b"aes-256-gcm:pw").decode() + "@192.0.2.1:8388#a\n", ".txt")
    run("profile", "activate", "none")
    conf = """[General]
dns-server = 192.0.2.53

[Proxy Group]
Proxy = select, a, DIRECT

[Rule]
DOMAIN-SUFFIX,google.com,Proxy
FINAL,Proxy
"""
    path = os.path.join(work, "quick.conf")
    with open(path, "w") as f:
        f.write(conf)
    entry = run("config", "import", path).stdout.split()[0]
    run("config", "activate", entry)
    doc = engine_config()
    expect("FINAL,Proxy goes to the Proxy group", final_action(doc), "Proxy")
    expect("a Proxy rule goes to the group", rule_action(doc, "google.com"), ["Proxy"])
    exported = run("config", "export", entry).stdout
    for line in ("FINAL,Proxy", "DOMAIN-SUFFIX,google.com,Proxy"):
        if line not in exported.splitlines():
            fail(f"the export lost {line!r}:\n{exported}")


def case_singbox_users(work):
    import_text(work, SINGBOX, ".json")
    out = check_users(engine_config(), "sing-box")
    expect("every user server", sorted(out), ["jump", "s5", "web"])
    if "BEGIN OPENSSH PRIVATE KEY" not in json.dumps(out["jump"]):
        fail("the sing-box ssh private key did not reach the engine")


def case_surge_users(work):
    import_text(work, SURGE, ".conf")
    out = check_users(engine_config(), "surge")
    expect("every user server", sorted(out), ["jump", "s5", "web"])
    expect("the socks password", out["s5"].get("password"), "secret")


def case_hysteria2_documentation_link(work):
    import_text(work, HY2_DOCS + "\n", ".txt")
    hy2 = outbounds(engine_config())["hy2"]
    expect("the first port", hy2["port"], 123)
    expect("the port list", (hy2.get("pluginParam") or {}).get("ports"), "123,5000-6000")
    expect("the pin", hy2["tls"].get("cert_sha256"), "ab" * 32)
    expect("insecure", hy2["tls"].get("allow_insecure"), True)
    expect("the obfs password", hy2.get("obfsHost"), "gawrgura")


def case_wireguard_lower_case_key(work):
    import_text(work, WG_LINK + "\n", ".txt")
    wg = outbounds(engine_config())["wg"]
    expect("the peer key", wg.get("password"), "cGVlcmtleXBlZXJrZXlwZWVya2V5cGVlcmtleXBlZXJrZXk=")
    expect("reserved", (wg.get("pluginParam") or {}).get("reserved"), "1,2,3")
    # Without a peer key the link is refused with words that say so.
    path = os.path.join(work, "nokey.txt")
    with open(path, "w") as f:
        f.write(WG_LINK.replace("publickey=", "nokey=") + "\n")
    refused = run("profile", "import", path, check=False)
    if refused.returncode == 0 or "peer public key" not in refused.stderr:
        fail("a WireGuard link without a peer key: " + refused.stdout + refused.stderr)


# Entries that are policies, not servers, as the format documents them;
# two groups whose names differ in case; a group name given twice.
CLASH_POLICY_PROXIES = """proxies:
  - {name: a, type: ss, server: 192.0.2.1, port: 8388, cipher: aes-256-gcm, password: pw}
  - {name: Out, type: direct}
  - {name: Block, type: reject}
  - {name: Resolver, type: dns}
proxy-groups:
  - {name: PROXY, type: select, proxies: [a]}
  - {name: Proxy, type: select, proxies: [Out, a]}
  - {name: Everything, type: select, include-all: true}
  - {name: Proxy, type: select, proxies: [Block]}
rules:
  - DOMAIN-SUFFIX,direct.test,Out
  - DOMAIN-SUFFIX,blocked.test,Block
  - DOMAIN-SUFFIX,dns.test,Resolver
  - DOMAIN-SUFFIX,keyword.test,proxy
  - DOMAIN-SUFFIX,upper.test,PROXY
  - DOMAIN-SUFFIX,mixed.test,Proxy
  - MATCH,Everything
"""


def group_members(doc, tag):
    for g in doc.get("policyGroups") or doc.get("groups") or []:
        if g.get("tag") == tag or g.get("name") == tag:
            return g.get("members") or g.get("outbounds")
    fail(f"no group {tag}: " + json.dumps(doc.get("policyGroups") or doc.get("groups")))


def case_clash_policy_proxies(work):
    report = import_text(work, CLASH_POLICY_PROXIES, ".yaml")
    doc = engine_config()
    expect("a rule naming a direct entry", rule_action(doc, "direct.test"), ["direct"])
    expect("a rule naming a reject entry", rule_action(doc, "blocked.test"), ["reject"])
    expect("a rule naming a dns entry", rule_action(doc, "dns.test"), ["direct"])
    expect("the keyword in another spelling", rule_action(doc, "keyword.test"), ["PROXY"])
    expect("a rule naming the upper-case group", rule_action(doc, "upper.test"), ["PROXY"])
    expect("a rule naming the mixed-case group", rule_action(doc, "mixed.test"), ["Proxy"])
    expect("a group naming a direct entry", group_members(doc, "Proxy"), ["DIRECT", "a"])
    expect("include-all takes the policy entries", group_members(doc, "Everything"), ["a", "DIRECT", "REJECT"])
    expect("servers", sorted(outbounds(doc)), ["a"])
    expect("policy entries are not unsupported servers", report["unsupportedProxies"], [])
    messages = [d["message"] for d in report["diagnostics"]]
    if 'Duplicate group name "Proxy"; only the first is used.' not in messages:
        fail("the second group named Proxy was not reported: " + json.dumps(messages))
    expect("groups handed on", report["groupNames"], ["PROXY", "Proxy", "Everything"])


# A provider's entries that are policies, as the format documents them.
CLASH_PROVIDER_POLICIES = """proxies:
  - {name: a, type: ss, server: 192.0.2.1, port: 8388, cipher: aes-256-gcm, password: pw}
proxy-providers:
  local:
    type: inline
    payload:
      - {name: Home, type: direct}
      - {name: Block, type: reject}
      - {name: b, type: ss, server: 192.0.2.2, port: 8388, cipher: aes-256-gcm, password: pw}
proxy-groups:
  - {name: Pick, type: select, proxies: [a], use: [local]}
rules:
  - DOMAIN-SUFFIX,home.test,Home
  - DOMAIN-SUFFIX,blocked.test,Block
  - MATCH,Pick
"""


def case_clash_provider_policies(work):
    report = import_text(work, CLASH_PROVIDER_POLICIES, ".yaml")
    doc = engine_config()
    expect("a rule naming a provider's direct entry", rule_action(doc, "home.test"), ["direct"])
    expect("a rule naming a provider's reject entry", rule_action(doc, "blocked.test"), ["reject"])
    expect("a group using the provider", group_members(doc, "Pick"), ["a", "DIRECT", "REJECT", "b"])
    messages = [d["message"] for d in report["diagnostics"]]
    if any("unsupported type direct" in m or "unsupported type reject" in m for m in messages):
        fail("a provider's policy entry was reported as an unsupported server: " + json.dumps(messages))


def case_conf_policy_aliases(work):
    conf = """[Proxy]
On = direct
Off = reject

[Rule]
DOMAIN-SUFFIX,blocked.test,Off
DOMAIN-SUFFIX,open.test,On
FINAL,DIRECT
"""
    path = os.path.join(work, "alias.conf")
    with open(path, "w") as f:
        f.write(conf)
    entry = run("config", "import", path).stdout.split()[0]
    run("config", "activate", entry)
    doc = engine_config()
    expect("a rule naming Off", rule_action(doc, "blocked.test"), ["reject"])
    expect("a rule naming On", rule_action(doc, "open.test"), ["direct"])


def alias_bomb():
    lines = ["a0: &a0 [x, x, x, x, x, x, x, x, x, x]"]
    for i in range(1, 9):
        lines.append(f"a{i}: &a{i} [" + ", ".join([f"*a{i - 1}"] * 10) + "]")
    return "\n".join(lines) + "\nproxies: *a8\n"


# Documents an import refuses, each with the words that must say why.
REFUSED_PROFILES = [
    ("no usable proxy", """proxies:
  - {name: broken1, type: ss, port: 8388, cipher: aes-256-gcm, password: pw}
  - {name: broken2, type: vmess, server: 192.0.2.9, port: 0, uuid: x}
proxy-groups:
  - {name: PROXY, type: select, proxies: [broken1, broken2]}
rules:
  - MATCH,PROXY
""", ["No proxy in the profile can be used", "has no server address"]),
    ("invalid YAML", "proxies:\n  - {name: a, type: ss\nrules: [\n", ["not valid YAML"]),
    ("too deep", "proxies: " + "[" * 400 + "]" * 400 + "\n", ["not valid YAML"]),
    ("alias bomb", alias_bomb(), ["not valid YAML"]),
]


def stored_lists():
    return [run(*verb, "--json").stdout for verb in (("profile", "list"), ("config", "list"), ("servers", "list"))]


def case_refused_imports(work):
    import_text(work, CLASH_PROXY_GROUP, ".yaml")
    before = stored_lists()
    for label, text, words in REFUSED_PROFILES:
        path = os.path.join(work, "refused.yaml")
        with open(path, "w") as f:
            f.write(text)
        refused = run("profile", "import", path, "--activate", check=False)
        expect(f"{label}: the exit status", refused.returncode, 1)
        for w in words:
            if w not in refused.stderr:
                fail(f"{label}: the refusal does not say {w!r}: {refused.stderr}")
        if "not in a format" in refused.stderr:
            fail(f"{label}: the refusal hides the reason: {refused.stderr}")
        expect(f"{label}: what is stored", stored_lists(), before)
    for label, text in (("random text", os.urandom(3000).hex()),
                        ("another program's file", "[Desktop Entry]\nName=Editor\nExec=editor %F\n")):
        path = os.path.join(work, "refused.conf")
        with open(path, "w") as f:
            f.write(text)
        refused = run("config", "import", path, "--activate", check=False)
        expect(f"config import of {label}: the exit status", refused.returncode, 1)
        expect(f"config import of {label}: what is stored", stored_lists(), before)


def case_surge_module_map_local(work):
    module = """#!name=Answers
[Map Local]
^https?://api\\.example\\.com/config data-type=text data="{}" status-code=200 header="Content-Type:application/json"
^https?://ads\\.example\\.com/pixel data-type=tiny-gif

[MITM]
hostname = %APPEND% api.example.com, ads.example.com
"""
    path = os.path.join(work, "answers.sgmodule")
    with open(path, "w") as f:
        f.write(module)
    entry = run("config", "import", path).stdout.split()[0]
    run("config", "activate", entry)
    doc = engine_config()
    answers = doc.get("mapLocal") or []
    expect("map-local entries", len(answers), 2)
    first = answers[0]
    expect("the inline answer's type", first["contentType"], "application/json")
    if not first["file"].startswith("inline-"):
        fail("the inline answer names " + first["file"])
    found = [os.path.join(d, first["file"]) for d, _, files in os.walk(work) if first["file"] in files]
    if not found:
        fail("the inline answer's file was not written")
    with open(found[0]) as f:
        expect("the inline answer", f.read(), "{}")
    expect("the tiny GIF's type", answers[1]["contentType"], "image/gif")


def vmess_json(**fields):
    base = {"v": "2", "add": "192.0.2.9", "port": "80", "id": "0b5e6f2c-7d8a-4b9c-8e1f-2a3b4c5d6e7f", "aid": "0"}
    base.update(fields)
    return "vmess://" + base64.b64encode(json.dumps(base).encode()).decode()


# v2rayN's share forms: SOCKS user info in base64, VMess camouflage types.
V2RAYN_LINKS = "\n".join([
    "socks://" + base64.b64encode(b"alice:secret").decode() + "@192.0.2.3:1080#s5",
    vmess_json(ps="tcp-http", net="tcp", type="http", host="cdn.example.com", path="/cam"),
    vmess_json(ps="kcp", net="kcp", type="wechat-video", path="s33d"),
    vmess_json(ps="h2", net="h2", type="none", host="a.example.com,b.example.com", path="/tunnel", tls="tls"),
]) + "\n"


def case_v2rayn_links(work):
    import_text(work, V2RAYN_LINKS, ".txt")
    out = outbounds(engine_config())
    expect("the base64 SOCKS user", out["s5"].get("username") or out["s5"].get("uuid"), "alice")
    expect("the base64 SOCKS password", out["s5"].get("password"), "secret")
    expect("tcp's http header", out["tcp-http"]["transport"],
           {"type": "tcp", "header": {"type": "http"}, "path": "/cam", "host": "cdn.example.com"})
    kcp = out["kcp"]["transport"]
    expect("mKCP's header", kcp.get("header"), {"type": "wechat-video"})
    expect("mKCP's seed", kcp.get("seed"), "s33d")
    expect("HTTP/2's hosts and path", out["h2"]["transport"],
           {"type": "h2", "path": "/tunnel", "host": "a.example.com,b.example.com"})


WG_QUICK = """[Interface]
PrivateKey = cHJpdmF0ZWtleXByaXZhdGVrZXlwcml2YXRla2V5cHJpdmE=
Address = 10.0.0.2/32
Address = fd00::2/128
DNS = 1.1.1.1
DNS = 2606:4700:4700::1111

[Peer]
PublicKey = cGVlcmtleXBlZXJrZXlwZWVya2V5cGVlcmtleXBlZXJrZXk=
AllowedIPs = 0.0.0.0/0
AllowedIPs = ::/0
Endpoint = 198.51.100.7:51820
"""


def case_wireguard_repeated_keys(work):
    import_text(work, WG_QUICK, ".conf")
    (wg,) = outbounds(engine_config()).values()
    expect("both addresses", wg.get("client_ip"), "10.0.0.2/32, fd00::2/128")
    expect("both resolvers", wg.get("dns"), "1.1.1.1, 2606:4700:4700::1111")
    expect("every AllowedIPs line", wg.get("allowed_ips"), "0.0.0.0/0, ::/0")


IMPORTS = [
    ("clash_proxy_group", case_clash_proxy_group),
    ("wireguard_repeated_keys", case_wireguard_repeated_keys),
    ("v2rayn_links", case_v2rayn_links),
    ("surge_module_map_local", case_surge_module_map_local),
    ("refused_imports", case_refused_imports),
    ("clash_policy_proxies", case_clash_policy_proxies),
    ("clash_provider_policies", case_clash_provider_policies),
    ("conf_policy_aliases", case_conf_policy_aliases),
    ("conf_quick_start", case_conf_quick_start),
    ("singbox_users", case_singbox_users),
    ("surge_users", case_surge_users),
    ("hysteria2_documentation_link", case_hysteria2_documentation_link),
    ("wireguard_lower_case_key", case_wireguard_lower_case_key),
]

# -- round trips ----------------------------------------------------------------

LINKS = "\n".join([
    "ss://" + base64.b64encode(b"aes-256-gcm:pw").decode() + "@192.0.2.1:8388?plugin=obfs-local%3Bobfs%3Dhttp%3B"
    "obfs-host%3Dcdn.example.com#same",
    "ss://" + base64.b64encode(b"chacha20-ietf-poly1305:pw2").decode() + "@192.0.2.2:8388#same",
    "socks://alice:secret@192.0.2.3:1080#same",
    "vless://0b5e6f2c-7d8a-4b9c-8e1f-2a3b4c5d6e7f@192.0.2.4:443?type=httpupgrade&path=%2Fup&host=cdn.example.com"
    "&security=tls&sni=cdn.example.com&ech=AEX%2BDQBB#same",
    "vless://0b5e6f2c-7d8a-4b9c-8e1f-2a3b4c5d6e7f@192.0.2.5:443?type=xhttp&path=%2Fx&host=x.example.com"
    "&security=tls#xh",
    HY2_DOCS,
    "tuic://0b5e6f2c-7d8a-4b9c-8e1f-2a3b4c5d6e7f:pw@192.0.2.6:443?congestion_control=bbr&udp_relay_mode=native"
    "&allow_insecure=1&alpn=h3#tuic",
    WG_LINK,
]) + "\n"

SINGBOX_TRIP = json.dumps({"outbounds": [
    {"type": "shadowsocks", "tag": "obfs", "server": "192.0.2.1", "server_port": 8388, "method": "aes-256-gcm",
     "password": "pw", "plugin": "obfs-local", "plugin_opts": "obfs=http;obfs-host=cdn.example.com"},
    {"type": "hysteria2", "tag": "hy2", "server": "192.0.2.2", "server_port": 443, "password": "pw",
     "up_mbps": 50, "down_mbps": 200, "obfs": {"type": "salamander", "password": "gawrgura"},
     "tls": {"enabled": True, "server_name": "h.example.com"}},
    {"type": "hysteria", "tag": "hy1", "server": "192.0.2.3", "server_port": 443, "auth_str": "pw",
     "up_mbps": 10, "down_mbps": 40, "tls": {"enabled": True}},
    {"type": "vless", "tag": "up", "server": "192.0.2.4", "server_port": 443,
     "uuid": "0b5e6f2c-7d8a-4b9c-8e1f-2a3b4c5d6e7f",
     "transport": {"type": "httpupgrade", "path": "/up", "host": "cdn.example.com"},
     "tls": {"enabled": True, "server_name": "cdn.example.com", "ech": {"enabled": True, "config": [
         "-----BEGIN ECH CONFIGS-----", "AEX+DQBB", "-----END ECH CONFIGS-----"]}}},
    {"type": "vmess", "tag": "mux", "server": "192.0.2.5", "server_port": 443,
     "uuid": "0b5e6f2c-7d8a-4b9c-8e1f-2a3b4c5d6e7f", "security": "auto",
     "multiplex": {"enabled": True, "protocol": "h2mux", "max_streams": 8}},
    {"type": "tuic", "tag": "tuic", "server": "192.0.2.6", "server_port": 443,
     "uuid": "0b5e6f2c-7d8a-4b9c-8e1f-2a3b4c5d6e7f", "password": "pw", "congestion_control": "bbr",
     "udp_relay_mode": "native", "tls": {"enabled": True, "alpn": ["h3"]}},
    {"type": "socks", "tag": "s5", "server": "192.0.2.7", "server_port": 1080, "username": "alice",
     "password": "secret"},
    {"type": "ssh", "tag": "jump", "server": "192.0.2.8", "server_port": 22, "user": "carol", "password": "pw"},
]})

SURGE_TRIP = """[Proxy]
s5 = socks5, 192.0.2.3, 1080, alice, secret
web = http, 192.0.2.4, 3128, username=bob, password=pw2
obfs = ss, 192.0.2.1, 8388, encrypt-method=aes-256-gcm, password=pw, obfs=http, obfs-host=cdn.example.com
hy2 = hysteria2, 192.0.2.2, 443, password=pw, download-bandwidth=100, sni=h.example.com
tuic = tuic, 192.0.2.6, 443, uuid=0b5e6f2c-7d8a-4b9c-8e1f-2a3b4c5d6e7f, password=pw, sni=t.example.com
ws = vmess, 192.0.2.9, 443, username=0b5e6f2c-7d8a-4b9c-8e1f-2a3b4c5d6e7f, ws=true, ws-path=/ws, ws-headers=Host:w.example.com, tls=true
"""

ROUND_TRIPS = [
    ("link_list", LINKS, ".txt", 8),
    ("base64_link_list", base64.b64encode(LINKS.encode()).decode() + "\n", ".txt", 8),
    ("singbox", SINGBOX_TRIP, ".json", 8),
    ("surge", SURGE_TRIP, ".conf", 6),
    ("wireguard_file", WG_QUICK.replace("AllowedIPs = ::/0", "AllowedIPs = fd00::/8"), ".conf", 1),
]


def same_outbound(label, tag, first, second):
    """Every field equal; the plugin parameters of the second import may add
    the reader's bookkeeping but must keep every parameter of the first."""
    a, b = dict(first), dict(second)
    pa, pb = a.pop("pluginParam", {}) or {}, b.pop("pluginParam", {}) or {}
    if a != b:
        keys = sorted(k for k in set(a) | set(b) if a.get(k) != b.get(k))
        fail(f"{label}: {tag} differs after export and import in {keys}:\n{json.dumps(a)}\n{json.dumps(b)}")
    lost = {k: v for k, v in pa.items() if pb.get(k) != v}
    if lost:
        fail(f"{label}: {tag} lost plugin parameters {lost} (now {pb})")


def round_trip(work, label, text, suffix, count):
    first = import_text(work, text, suffix)
    before = outbounds(engine_config())
    expect(f"{label}: servers of the first import", len(before), count)
    exported = run("profile", "export", first["id"]).stdout
    run("profile", "delete", first["id"])
    import_text(work, exported, ".yaml")
    after = outbounds(engine_config())
    expect(f"{label}: servers after the round trip", sorted(after), sorted(before))
    for tag in before:
        same_outbound(label, tag, before[tag], after[tag])
    return before


def main():
    global PROGRAM
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    PROGRAM = os.path.abspath(sys.argv[1])
    root = tempfile.mkdtemp(prefix="import-fidelity-")
    try:
        for name, case in IMPORTS:
            work = os.path.join(root, name)
            fresh_store(work)
            case(work)
            print(f"import {name}: ok")
        for label, text, suffix, count in ROUND_TRIPS:
            work = os.path.join(root, label)
            fresh_store(work)
            round_trip(work, label, text, suffix, count)
            print(f"round trip {label}: ok")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
