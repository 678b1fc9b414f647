# Run by `cmake --install` (and CPack): the unit and the desktop entry name
# the installed programs under the prefix of this install, which may differ
# from the one the build was configured with (--prefix /usr).
# In: VINDLE_PACKAGING_SOURCE, VINDLE_PACKAGING_BINARY, VINDLE_BINDIR,
# VINDLE_LIBEXECDIR, VINDLE_DATADIR (relative to the prefix, GNUInstallDirs).
foreach(dir BINDIR LIBEXECDIR)
  if(IS_ABSOLUTE "${VINDLE_${dir}}")
    set(${dir} "${VINDLE_${dir}}")
  else()
    set(${dir} "${CMAKE_INSTALL_PREFIX}/${VINDLE_${dir}}")
  endif()
endforeach()
set(out "${VINDLE_PACKAGING_BINARY}/install")
file(MAKE_DIRECTORY "${out}")

file(READ "${VINDLE_PACKAGING_SOURCE}/vindleproxy-tunnel.service.in" unit)
string(REPLACE "@VINDLE_HELPER_PATH@" "${LIBEXECDIR}/vindleproxy/vindleproxy-tunnel" unit "${unit}")
file(WRITE "${out}/vindleproxy-tunnel.service" "${unit}")
# systemd reads units from <prefix>/lib for /usr and /usr/local alike.
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system" TYPE FILE
     FILES "${out}/vindleproxy-tunnel.service")

file(READ "${VINDLE_PACKAGING_SOURCE}/vindleproxy.desktop" entry)
string(REPLACE "\nExec=vindleproxy-app" "\nExec=${BINDIR}/vindleproxy-app" entry "${entry}")
string(REPLACE "\nTryExec=vindleproxy-app" "\nTryExec=${BINDIR}/vindleproxy-app" entry "${entry}")
file(WRITE "${out}/vindleproxy.desktop" "${entry}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${VINDLE_DATADIR}/applications" TYPE FILE
     FILES "${out}/vindleproxy.desktop")
