# The common start of the vindleproxy end-to-end scripts, included by each:
#   include(${CMAKE_CURRENT_LIST_DIR}/e2e_common.cmake)
# It empties WORK and points the program's shared directory, settings and
# runtime folders into it, so a run never sees or changes the user's own.
# run(expect_exit args...) runs PROGRAM with args, fails the script on any
# other exit status and leaves the output in `out` and `err`.
if(NOT PROGRAM OR NOT WORK)
  message(FATAL_ERROR "call with -DPROGRAM=<vindleproxy> -DWORK=<scratch directory>")
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/run")
set(ENV{VINDLE_PROXY_INSTALL_DIRECTORY} "${WORK}/shared")
set(ENV{XDG_CONFIG_HOME} "${WORK}/config")
set(ENV{XDG_RUNTIME_DIR} "${WORK}/run")

function(run expect_exit)
  execute_process(COMMAND ${PROGRAM} ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL expect_exit)
    message(FATAL_ERROR "vindleproxy ${ARGN}: exit ${status}, expected ${expect_exit}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()
