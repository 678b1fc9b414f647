// System libraries the desktop program loads (D-Bus, fontconfig, the X and
// GL stacks) keep process-lifetime allocations that LeakSanitizer reports at
// exit in the sanitizer build; they are not ours to free.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n"
         "leak:libfontconfig.so\n"
         "leak:libX11.so\n"
         "leak:libxcb\n"
         "leak:libEGL\n"
         "leak:libGLX\n"
         "leak:libcanberra\n";
}

// The leak check keeps no record of the libraries' dynamic thread-local
// blocks: reading them, the check stops with "Tracer caught signal 11" in
// about one exit in twelve (its record of one of them points at a page that
// is not there), even with every thread asleep. Left out of the scan, a
// block's pointers are no roots, so what only they held is reported as a
// leak: nothing is hidden, and nothing is reported today.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
