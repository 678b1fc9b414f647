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
