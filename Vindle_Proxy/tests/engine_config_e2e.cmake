# vindleproxy engine-config against a fresh shared directory; the printed
# documents must equal the golden files (compared as JSON).
#   cmake -DPROGRAM=... -DWORK=... -DGOLDEN=... -P engine_config_e2e.cmake
include(${CMAKE_CURRENT_LIST_DIR}/e2e_common.cmake)
file(MAKE_DIRECTORY "${WORK}/shared")

function(expect_golden name)
  file(READ "${GOLDEN}/${name}" expected)
  string(JSON same EQUAL "${expected}" "${out}")
  if(NOT same)
    message(FATAL_ERROR "engine-config output differs from ${name}:\n${out}")
  endif()
endfunction()

run(0 engine-config --mode direct)
expect_golden(cli_default_direct.json)

set(SS "6F1A0C3E-5B8D-4E2A-9C7B-1D2E3F4A5B6C")
set(LUA "7A2B0C3E-5B8D-4E2A-9C7B-1D2E3F4A5B6C")
file(WRITE "${WORK}/servers.json" "[{\"id\":\"${SS}\",\"type\":\"Shadowsocks\",\"name\":\"Tokyo\",\"host\":\"jp.example.com\",\"port\":8388,\"password\":\"hunter2-secret\",\"method\":\"aes-256-gcm\",\"plugin\":\"simple-obfs\",\"pluginOptions\":{\"raw\":\"obfs=tls;obfs-host=cdn.example.com\"}},{\"id\":\"${LUA}\",\"type\":\"Lua\",\"name\":\"Script\",\"host\":\"lua.example.com\",\"port\":1,\"pluginOptions\":{\"script\":\"shape.lua\"}}]")
run(0 servers import "${WORK}/servers.json")
run(0 engine-config --server ${SS} --mode Proxy)
expect_golden(cli_shadowsocks_proxy.json)

# A Lua server runs its script from the shared directory's scripts folder.
run(0 engine-config --server ${LUA})
if(NOT out MATCHES "\"type\":\"lua\"" OR NOT out MATCHES "\"plugin\":\"shape\\.lua\"" OR
   NOT out MATCHES "\"scriptsFolder\":\"${WORK}/shared/Scripts\"")
  message(FATAL_ERROR "Lua server printed '${out}'")
endif()
run(2 engine-config --server 00000000-0000-0000-0000-000000000000)
run(2 engine-config --server not-an-id)
