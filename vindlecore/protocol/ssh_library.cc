// The forwarders of ssh_library.h. Each row is a function as libssh's header
// declares it (the compiler checks every definition against it); one the SSH
// layer newly calls needs its row here, else the link fails.
#include "protocol/ssh_library.h"

#include <libssh/libssh.h>

#include <cstdio>
#include <cstdlib>

#include "common/loaded_library.h"

namespace vc::ssh {
namespace {

// The libgcrypt flavour: the OpenSSL one (libssh.so.4) must never enter a
// process with BoringSSL.
constexpr const char* kSshLibraryName = "libssh-gcrypt.so.4";

// X(return type, name, parameters, arguments)
#define VC_SSH_FUNCTIONS(X) \
  X(int, ssh_channel_close, (ssh_channel channel), (channel)) \
  X(void, ssh_channel_free, (ssh_channel channel), (channel)) \
  X(int, ssh_channel_is_eof, (ssh_channel channel), (channel)) \
  X(ssh_channel, ssh_channel_new, (ssh_session session), (session)) \
  X(int, ssh_channel_open_forward, (ssh_channel channel, const char *remotehost, int remoteport, const char *sourcehost, int localport), (channel, remotehost, remoteport, sourcehost, localport)) \
  X(int, ssh_channel_poll, (ssh_channel channel, int is_stderr), (channel, is_stderr)) \
  X(int, ssh_channel_read_nonblocking, (ssh_channel channel, void *dest, uint32_t count, int is_stderr), (channel, dest, count, is_stderr)) \
  X(int, ssh_channel_send_eof, (ssh_channel channel), (channel)) \
  X(uint32_t, ssh_channel_window_size, (ssh_channel channel), (channel)) \
  X(int, ssh_channel_write, (ssh_channel channel, const void *data, uint32_t len), (channel, data, len)) \
  X(void, ssh_clean_pubkey_hash, (unsigned char **hash), (hash)) \
  X(int, ssh_connect, (ssh_session session), (session)) \
  X(void, ssh_disconnect, (ssh_session session), (session)) \
  X(void, ssh_free, (ssh_session session), (session)) \
  X(char *, ssh_get_fingerprint_hash, (enum ssh_publickey_hash_type type, unsigned char *hash, size_t len), (type, hash, len)) \
  X(int, ssh_get_publickey_hash, (const ssh_key key, enum ssh_publickey_hash_type type, unsigned char **hash, size_t *hlen), (key, type, hash, hlen)) \
  X(int, ssh_get_server_publickey, (ssh_session session, ssh_key *key), (session, key)) \
  X(void, ssh_key_free, (ssh_key key), (key)) \
  X(ssh_session, ssh_new, (void), ()) \
  X(int, ssh_options_set, (ssh_session session, enum ssh_options_e type, const void *value), (session, type, value)) \
  X(int, ssh_pki_import_privkey_base64, (const char *b64_key, const char *passphrase, ssh_auth_callback auth_fn, void *auth_data, ssh_key *pkey), (b64_key, passphrase, auth_fn, auth_data, pkey)) \
  X(int, ssh_send_ignore, (ssh_session session, const char *data), (session, data)) \
  X(void, ssh_set_blocking, (ssh_session session, int blocking), (session, blocking)) \
  X(void, ssh_string_free_char, (char *s), (s)) \
  X(int, ssh_userauth_password, (ssh_session session, const char *username, const char *password), (session, username, password)) \
  X(int, ssh_userauth_publickey, (ssh_session session, const char *username, const ssh_key privkey), (session, username, privkey))


struct SshFunctions {
#define VC_SSH_POINTER(ret, name, params, args) decltype(&::name) name = nullptr;
  VC_SSH_FUNCTIONS(VC_SSH_POINTER)
#undef VC_SSH_POINTER
};

struct SshLoad {
  SshFunctions functions;
  std::string error;  // empty once loaded
};

SshLoad open_libssh() {
  SshLoad load;
  void* handle = open_loaded_library(kSshLibraryName, "libssh", load.error);
  if (handle == nullptr) return load;
  const char* missing = nullptr;
#define VC_SSH_RESOLVE(ret, name, params, args)                                    \
  load.functions.name = loaded_library_symbol<decltype(&::name)>(handle, #name); \
  if (load.functions.name == nullptr && missing == nullptr) missing = #name;
  VC_SSH_FUNCTIONS(VC_SSH_RESOLVE)
#undef VC_SSH_RESOLVE
  if (missing != nullptr)
    load.error = std::string("libssh (") + kSshLibraryName + ") lacks " + missing + ": too old a version";
  return load;
}

const SshLoad& ssh_load() {
  // The one library of the process, opened by the first caller of any thread.
  static const SshLoad load = open_libssh();
  return load;
}

const SshFunctions& ssh_functions() {
  const SshLoad& load = ssh_load();
  if (!load.error.empty()) {
    std::fprintf(stderr, "SSH used without libssh: %s\n", load.error.c_str());
    std::abort();
  }
  return load.functions;
}

}  // namespace

bool ssh_library_ready(std::string* why) {
  const SshLoad& load = ssh_load();
  if (!load.error.empty() && why != nullptr) *why = load.error;
  return load.error.empty();
}

}  // namespace vc::ssh

// libssh's header makes these visible outside the engine library (only a
// shared build of the library exports them: a program hides its own): there
// libssh's calls of its own functions may come through them, which forward
// to the same functions.
#define VC_SSH_FORWARD(ret, name, params, args) \
  extern "C" ret name params { return vc::ssh::ssh_functions().name args; }
VC_SSH_FUNCTIONS(VC_SSH_FORWARD)
#undef VC_SSH_FORWARD
