#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>

#include "certs/certificate_manager.h"
#include "certs/root_profile.h"
#include "cli/verbs.h"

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
bool writeOut(Invocation& inv, const char* verb, const std::string& path, const std::string& bytes) {
  if (path == "-") {
    inv.out << bytes;
    return true;
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
  file.close();
  if (!file) {
    inv.err << "vindleproxy " << verb << ": cannot write " << path << "\n";
    return false;
  }
  ::chmod(path.c_str(), 0644);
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
