# Files compiled on their own in a unity build (see ProjectOptions.cmake),
# because a batch would not compile: the file gives a file-local helper,
# constant or alias a name that another file of its batch uses too; or it
# holds a class with a member of a file-local type, which g++ takes for a
# header's (-Wsubobject-linkage) once the file is included in a batch; or it
# includes <net/if.h> where another file includes <linux/if.h>. Paths from
# the top of the checkout.
set(VINDLE_UNITY_SKIP
  Core/dns/dot_client.cc
  Core/dns/tests/pinned_http_response_test.cc
  Core/enginehost/tests/engine_scripts_test.cc
  Core/enginehost/tests/smart_dns_interop_test.cc
  Core/interception/tests/http_interceptor_test.cc
  Core/interception/tests/rewrite_test.cc
  Core/lan/tests/lan_server_test.cc
  Core/lan/tests/share_answers_test.cc
  Core/links/tests/link_options_test.cc
  Core/links/tests/shadowsocks_link_test.cc
  Core/links/tests/vmess_link_test.cc
  Core/links/tests/wireguard_test.cc
  Core/model/tests/policy_group_test.cc
  Core/model/tests/proxy_server_test.cc
  Core/nearby/nearby_transfer_service.cc
  Core/nearby/tests/nearby_transfer_service_test.cc
  Core/profiles/config_format_bridge.cc
  Core/profiles/foreign_profiles.cc
  Core/scripting/script_store.cc
  Core/subscriptions/rule_provider_service.cc
  Core/subscriptions/tests/free_node_feeds_test.cc
  Core/subscriptions/tests/profile_import_test.cc
  Core/subscriptions/tests/providers_test.cc
  Vindle_Proxy/app/data_services.cc
  Vindle_Proxy/app/design_tokens.cc
  Vindle_Proxy/app/free_node_settings_store.cc
  Vindle_Proxy/app/gallery_nearby.cc
  Vindle_Proxy/app/gallery_shield.cc
  Vindle_Proxy/app/geoip_database_service.cc
  Vindle_Proxy/app/rule_set_stores.cc
  Vindle_Proxy/app/server_list_page.cc
  Vindle_Proxy/app/shield_pages.cc
  Vindle_Proxy/app/shield_store.cc
  Vindle_Proxy/app/smart_dns_store.cc
  Vindle_Proxy/app/tests/qr_share_sheet_test.cc
  Vindle_Proxy/app_models/provider_screens_model.cc
  Vindle_Proxy/app_models/tests/traffic_activity_models_test.cc
  altengine/hysteria1_backend.cc
  altengine/rule_matcher.cc
  altengine/server_transport.cc
  altengine/stack.cc
  altengine/wireguard_backend.cc
  tunnel-extension/dns_broker.cc
  tunnel-extension/dns_takeover.cc
  tunnel-extension/route_policy.cc
  vindlecore/crypto/shadowsocks_cipher.cc
  vindlecore/crypto/tests/blake3_test.cc
  vindlecore/crypto/tests/hmac_blake2s_test.cc
  vindlecore/dns/dns_forward.cc
  vindlecore/dns/name_cache.cc
  vindlecore/dns/tests/name_cache_test.cc
  vindlecore/dns/tun_dns.cc
  vindlecore/flow/flow.cc
  vindlecore/flow/tests/udp_session_test.cc
  vindlecore/flow/udp_session.cc
  vindlecore/loop/loop.cc
  vindlecore/protocol/hysteria2_codec.cc
  vindlecore/protocol/tests/brook_test.cc
  vindlecore/protocol/tests/gost_test.cc
  vindlecore/protocol/tests/mieru_test.cc
  vindlecore/protocol/tests/snell_test.cc
  vindlecore/protocol/tests/trojan_test.cc
  vindlecore/protocol/tests/vision_test.cc
  vindlecore/protocol/tests/vmess_test.cc
  vindlecore/route/blockset.cc
  vindlecore/transport/mkcp.cc
  vindlecore/tun/tun_io.cc
  vindlecore/vpn/wg_conn.cc
  vindlecore/vpn/wg_dns_wire.cc
)
