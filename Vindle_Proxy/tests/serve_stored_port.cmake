# serve takes its port from the stored local_proxy_port and refuses one it cannot listen on.
#   cmake -DPROGRAM=... -DWORK=... -P serve_stored_port.cmake
include(${CMAKE_CURRENT_LIST_DIR}/e2e_common.cmake)

# settings set refuses a port out of range; one written into the suite by
# hand still reaches serve.
run(2 settings set local_proxy_port 70000)
run(0 settings set local_proxy_port 7000)
file(READ "${WORK}/config/vindleproxy/group.com.tassowe.vindleproxy.plist" suite)
string(REPLACE "<integer>7000</integer>" "<integer>70000</integer>" suite "${suite}")
file(WRITE "${WORK}/config/vindleproxy/group.com.tassowe.vindleproxy.plist" "${suite}")
execute_process(COMMAND ${PROGRAM} serve RESULT_VARIABLE status ERROR_VARIABLE err TIMEOUT 20)
if(NOT status EQUAL 2 OR NOT err MATCHES "stored local_proxy_port 70000")
  message(FATAL_ERROR "expected exit 2 naming the stored port, got ${status}: ${err}")
endif()
