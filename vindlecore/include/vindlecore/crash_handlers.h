// Crash handlers for a program that runs engines: SIGSEGV, SIGBUS, SIGABRT,
// SIGILL and SIGFPE write a backtrace to standard error and re-raise. They
// belong to the process, not to an engine: the program that wants them
// links vindle::crash_handlers and installs them once.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void vc_crash_handlers_install(void);

#ifdef __cplusplus
}
#endif
