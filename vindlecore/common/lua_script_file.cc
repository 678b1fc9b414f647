#include "common/lua_script_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/unique_fd.h"

namespace vc::lua {

bool acceptable_name(const char* name) {
  if (name == nullptr) return false;
  size_t n = strlen(name);
  if (n <= 4 || n > 127 || strcmp(name + n - 4, ".lua") != 0) return false;
  if (strchr(name, '/') != nullptr || strstr(name, "..") != nullptr) return false;
  return name[0] != '.';
}

bool read_script(const char* dir, const char* name, std::string& out, const char** why) {
  out.clear();
  if (dir == nullptr || dir[0] == '\0') {
    *why = "no scripts folder";
    return false;
  }
  if (!acceptable_name(name)) {
    *why = "not a script name in the scripts folder";
    return false;
  }
  UniqueFd dfd(::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  UniqueFd fd(dfd ? ::openat(dfd.get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1);
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = "cannot open the script";
    return false;
  }
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = "cannot read the script";
      return false;
    }
    if (n == 0) return true;
    if (out.size() + static_cast<size_t>(n) > kMaxScript) {
      *why = "script over 1 MiB";
      out.clear();
      return false;
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace vc::lua
