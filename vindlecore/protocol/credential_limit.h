// The credential check of the clients whose requests give the username and
// the password a length byte each (SOCKS5, the gost relay): a credential too
// long for the request is refused when the layer is made, never cut.
#pragma once

#include <stddef.h>
#include <string.h>

#include "common/log.h"

namespace vc {

// Whether the username and the password (null: none) each take at most max
// bytes; else logs under tag which one is longer than `carrier` carries.
inline bool credentials_fit(const char* tag, const char* carrier, const char* user, const char* password,
                            size_t max) {
  size_t user_length = user != nullptr ? strlen(user) : 0;
  size_t password_length = password != nullptr ? strlen(password) : 0;
  if (user_length <= max && password_length <= max) return true;
  bool user_long = user_length > max;
  vc_logf(4, "%s error: the %s is %zu bytes, more than the %zu %s carries", tag, user_long ? "username" : "password",
          user_long ? user_length : password_length, max, carrier);
  return false;
}

}  // namespace vc
