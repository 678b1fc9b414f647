#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>

#include "certs/certificate_manager.h"
#include "certs/root_profile.h"
#include "cli/verbs.h"
#include "support/files.h"
#include "support/unique_fd.h"

namespace vindle::cli {

namespace {

std::string isoTime(std::int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// Runs a verb's work on the certificates; a failure there (a store that
// cannot be read or written, a key that cannot be made) is told after the
// verb's name.
int withCertificates(Invocation& inv, const char* verb, const std::function<int()>& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    inv.err << "vindleproxy " << verb << ": " << e.what() << "\n";
    return kExitFailure;
  }
}

// Certificates are public: the file gets the usual 0644 whatever the umask.
// The path is opened without following a link at its end and must be a
// plain file; the mode is set on what was opened.
bool writeOut(Invocation& inv, const char* verb, const std::string& path, const std::string& bytes) {
  if (path == "-") {
    inv.out << bytes;
    return true;
  }
  std::error_code error;
  UniqueFd fd = openNoFollow(path, O_WRONLY | O_CREAT | O_NONBLOCK, 0644, error);
  struct stat info {};
  if (fd && (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))) error = std::make_error_code(std::errc::invalid_argument);
  if (!error && (::ftruncate(fd.get(), 0) != 0 || ::fchmod(fd.get(), 0644) != 0))
    error = std::error_code(errno, std::generic_category());
  if (!error) error = writeAll(fd.get(), bytes);
  if (error) {
    inv.err << "vindleproxy " << verb << ": cannot write " << path << " ("
            << (error == std::errc::too_many_symbolic_link_levels ? std::string("it is a link") : error.message())
            << ")\n";
    return false;
  }
  return true;
}

int caExport(Invocation& inv) {
  int forms = inv.flag("der") + inv.flag("pem") + inv.flag("profile");
  if (forms != 1) {
    inv.err << "vindleproxy ca export: give exactly one of --der, --pem, --profile\n";
    return kExitUsage;
  }
  return withCertificates(inv, "ca export", [&] {
    auto& manager = inv.services.certificates();
    std::string bytes;
    if (inv.flag("profile")) {
      bytes = certs::rootCAMobileConfig(manager, inv.option("name").value_or(std::string(certs::kRootProfileDisplayName)));
    } else {
      bytes = manager.exportRoot(inv.flag("der") ? certs::RootFormat::der : certs::RootFormat::pem);
    }
    return writeOut(inv, "ca export", inv.positional[0], bytes) ? kExitOk : kExitFailure;
  });
}

int caStatus(Invocation& inv) {
  return withCertificates(inv, "ca status", [&] {
    auto& manager = inv.services.certificates();
    auto summary = certs::summarize(manager.loadOrCreateRootCA().certificate.get());
    bool trusted = manager.isRootCATrusted();
    if (inv.json()) {
      nlohmann::json j = {{"subject", summary.subject},
                          {"sha256", summary.sha256Fingerprint},
                          {"notBefore", isoTime(summary.notBefore)},
                          {"notAfter", isoTime(summary.notAfter)},
                          {"trusted", trusted}};
      inv.out << j.dump(2) << "\n";
      return kExitOk;
    }
    inv.out << "subject: " << summary.subject << "\nsha256: " << summary.sha256Fingerprint
            << "\nvalid: " << isoTime(summary.notBefore) << " to " << isoTime(summary.notAfter)
            << "\ntrusted: " << (trusted ? "yes" : "no") << "\n";
    return kExitOk;
  });
}

// The leaf and the root as a PEM chain; the leaf's key stays in this process.
int caLeaf(Invocation& inv) {
  auto out = inv.option("out");
  if (!out) {
    inv.err << "vindleproxy ca leaf: --out FILE is required\n";
    return kExitUsage;
  }
  return withCertificates(inv, "ca leaf", [&] {
    auto& manager = inv.services.certificates();
    auto leaf = manager.leafCertificate(inv.positional[0]);
    std::string chain = certs::toPEM(leaf.certificate.get()) + manager.exportRoot(certs::RootFormat::pem);
    return writeOut(inv, "ca leaf", *out, chain) ? kExitOk : kExitFailure;
  });
}

// The system store's folder of locally added authorities and the program that
// folds it into /etc/ssl/certs. A fixed path: the verbs run as root (through
// pkexec from the application), so nothing here is looked up on PATH.
constexpr const char* kLocalAuthorities = "/usr/local/share/ca-certificates";
constexpr const char* kUpdateProgram = "/usr/sbin/update-ca-certificates";
constexpr const char* kDefaultTrustName = "vindleproxy-root";

// A file name under the local folder: letters, digits, '.', '_' and '-', not
// starting with a dot; nothing that could leave the folder.
bool validTrustName(const std::string& name) {
  if (name.empty() || name.size() > 64 || name.front() == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-';
    if (!ok) return false;
  }
  return true;
}

// The certificate of a PEM or DER file, when it is one authority certificate.
bssl::UniquePtr<X509> readAuthority(const std::string& bytes) {
  bssl::UniquePtr<BIO> bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  bssl::UniquePtr<X509> certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!certificate) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    certificate.reset(d2i_X509(nullptr, &data, static_cast<long>(bytes.size())));
  }
  if (!certificate || X509_check_ca(certificate.get()) == 0) return nullptr;
  return certificate;
}

// Runs the store's update program with `arguments`, its output passed through;
// its exit status, or -1 when it could not be started.
int runUpdate(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  std::string program = kUpdateProgram;
  argv.push_back(program.data());
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  char* env[] = {path, nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, kUpdateProgram, nullptr, nullptr, argv.data(), env) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string trustPath(const std::string& name) { return std::string(kLocalAuthorities) + "/" + name + ".crt"; }

// Adds the root (or the authority in --from FILE, for a run as root on
// another person's behalf) to the system store as "<name>.crt".
int caTrust(Invocation& inv) {
  std::string name = inv.option("name").value_or(kDefaultTrustName);
  if (!validTrustName(name)) {
    inv.err << "vindleproxy ca trust: --name takes letters, digits, '.', '_' and '-'\n";
    return kExitUsage;
  }
  std::string pem;
  int read = withCertificates(inv, "ca trust", [&] {
    if (auto from = inv.option("from")) {
      std::error_code error;
      auto bytes = readFileNoFollow(*from, error);
      if (!bytes) {
        inv.err << "vindleproxy ca trust: cannot read " << *from << " (" << error.message() << ")\n";
        return kExitFailure;
      }
      auto certificate = readAuthority(*bytes);
      if (!certificate) {
        inv.err << "vindleproxy ca trust: " << *from << " is not an authority certificate\n";
        return kExitFailure;
      }
      pem = certs::toPEM(certificate.get());
    } else {
      pem = inv.services.certificates().exportRoot(certs::RootFormat::pem);
    }
    return kExitOk;
  });
  if (read != kExitOk) return read;
  std::error_code error;
  std::filesystem::create_directories(kLocalAuthorities, error);
  error = writeFileAtomically(trustPath(name), pem, {.mode = 0644});
  if (error) {
    inv.err << "vindleproxy ca trust: cannot write " << trustPath(name) << " (" << error.message() << ")\n";
    return kExitFailure;
  }
  if (int status = runUpdate({}); status != 0) {
    inv.err << "vindleproxy ca trust: update-ca-certificates failed (status " << status << ")\n";
    return kExitFailure;
  }
  inv.out << "trusted: " << trustPath(name) << "\n";
  return kExitOk;
}

// Removes "<name>.crt" and rebuilds the store from scratch, so no link to the
// removed authority stays behind.
int caUntrust(Invocation& inv) {
  std::string name = inv.option("name").value_or(kDefaultTrustName);
  if (!validTrustName(name)) {
    inv.err << "vindleproxy ca untrust: --name takes letters, digits, '.', '_' and '-'\n";
    return kExitUsage;
  }
  std::string path = trustPath(name);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    inv.err << "vindleproxy ca untrust: cannot remove " << path << " (" << std::strerror(errno) << ")\n";
    return kExitFailure;
  }
  if (int status = runUpdate({"--fresh"}); status != 0) {
    inv.err << "vindleproxy ca untrust: update-ca-certificates failed (status " << status << ")\n";
    return kExitFailure;
  }
  inv.out << "untrusted: " << path << "\n";
  return kExitOk;
}

}  // namespace

void addCAVerbs(CommandLine& commandLine) {
  commandLine.add({"ca export", "FILE|-", "write the interception root certificate (created on first use); never its key",
                   {{"der", false, "DER form"},
                    {"pem", false, "PEM form"},
                    {"profile", false, "configuration profile holding the certificate"},
                    {"name", true, "display name inside the profile"}},
                   1, 1, caExport});
  commandLine.add({"ca status", "", "show the interception root: fingerprint, validity, whether it is trusted",
                   {{"json", false, "print JSON"}}, 0, 0, caStatus});
  commandLine.add({"ca leaf", "HOST", "issue a certificate for HOST under the root and write it with the root (PEM)",
                   {{"out", true, "file to write, or -"}}, 1, 1, caLeaf});
  commandLine.add({"ca trust", "",
                   "add the root to the system's certificate store (/usr/local/share/ca-certificates; needs root)",
                   {{"name", true, "file name in the store, without .crt (default vindleproxy-root)"},
                    {"from", true, "trust this authority certificate (PEM or DER) instead of this user's root"}},
                   0, 0, caTrust});
  commandLine.add({"ca untrust", "", "remove the root from the system's certificate store (needs root)",
                   {{"name", true, "file name in the store, without .crt (default vindleproxy-root)"}}, 0, 0,
                   caUntrust});
}

}  // namespace vindle::cli
