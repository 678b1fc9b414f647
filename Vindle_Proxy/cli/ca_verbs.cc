#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>

#include "certs/certificate_manager.h"
#include "certs/root_profile.h"
#include "cli/verbs.h"
#include "support/files.h"
#include "support/unique_fd.h"

namespace vindle::cli {

namespace {

using certs::CertificateManager;

std::string isoTime(std::int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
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
  try {
    auto& manager = CertificateManager::shared();
    std::string bytes;
    if (inv.flag("profile")) {
      bytes = certs::rootCAMobileConfig(manager, inv.option("name").value_or(std::string(certs::kRootProfileDisplayName)));
    } else {
      bytes = manager.exportRoot(inv.flag("der") ? certs::RootFormat::der : certs::RootFormat::pem);
    }
    return writeOut(inv, "ca export", inv.positional[0], bytes) ? kExitOk : kExitFailure;
  } catch (const std::exception& e) {
    inv.err << "vindleproxy ca export: " << e.what() << "\n";
    return kExitFailure;
  }
}

int caStatus(Invocation& inv) {
  try {
    auto& manager = CertificateManager::shared();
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
  } catch (const std::exception& e) {
    inv.err << "vindleproxy ca status: " << e.what() << "\n";
    return kExitFailure;
  }
}

// The leaf and the root as a PEM chain; the leaf's key stays in this process.
int caLeaf(Invocation& inv) {
  auto out = inv.option("out");
  if (!out) {
    inv.err << "vindleproxy ca leaf: --out FILE is required\n";
    return kExitUsage;
  }
  try {
    auto& manager = CertificateManager::shared();
    auto leaf = manager.leafCertificate(inv.positional[0]);
    std::string chain = certs::toPEM(leaf.certificate.get()) + manager.exportRoot(certs::RootFormat::pem);
    return writeOut(inv, "ca leaf", *out, chain) ? kExitOk : kExitFailure;
  } catch (const std::exception& e) {
    inv.err << "vindleproxy ca leaf: " << e.what() << "\n";
    return kExitFailure;
  }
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
}

}  // namespace vindle::cli
