#include "privilege.h"

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>


namespace vindle::tunnel {
namespace {

std::error_code errnoError() { return {errno, std::generic_category()}; }

int capget(__user_cap_header_struct* header, __user_cap_data_struct* data) {
  return static_cast<int>(::syscall(SYS_capget, header, data));
}

int capset(__user_cap_header_struct* header, __user_cap_data_struct* data) {
  return static_cast<int>(::syscall(SYS_capset, header, data));
}

}  // namespace

std::optional<ServiceIdentity> lookupServiceIdentity(std::string_view userName) {
  passwd entry{};
  passwd* result = nullptr;
  std::vector<char> buffer(16384);
  std::string name(userName);
  if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &result) != 0 || !result)
    return std::nullopt;
  ServiceIdentity identity;
  identity.uid = result->pw_uid;
  identity.gid = result->pw_gid;
  int count = 16;
  identity.groups.resize(static_cast<size_t>(count));
  while (::getgrouplist(result->pw_name, result->pw_gid, identity.groups.data(), &count) < 0) {
    // Too small: count now says how many there are.
    if (count <= static_cast<int>(identity.groups.size())) return std::nullopt;
    identity.groups.resize(static_cast<size_t>(count));
  }
  identity.groups.resize(static_cast<size_t>(count));
  return identity;
}

std::error_code dropPrivileges(const ServiceIdentity& identity) {
  if (identity.uid == 0) return std::make_error_code(std::errc::invalid_argument);
  if (::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) return errnoError();
  std::vector<gid_t> groups = identity.groups;
  if (std::find(groups.begin(), groups.end(), identity.gid) == groups.end()) groups.insert(groups.begin(), identity.gid);
  if (::setgroups(groups.size(), groups.data()) != 0) return errnoError();
  if (::setresgid(identity.gid, identity.gid, identity.gid) != 0) return errnoError();
  if (::setresuid(identity.uid, identity.uid, identity.uid) != 0) return errnoError();
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  data[CAP_TO_INDEX(CAP_NET_ADMIN)].permitted = CAP_TO_MASK(CAP_NET_ADMIN);
  data[CAP_TO_INDEX(CAP_NET_ADMIN)].effective = CAP_TO_MASK(CAP_NET_ADMIN);
  if (capset(&header, data) != 0) return errnoError();
  if (::prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0) != 0) return errnoError();
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errnoError();
  // A later setuid(0) must fail: the switch cannot be undone.
  if (::setuid(0) == 0) return std::make_error_code(std::errc::operation_not_permitted);
  return {};
}

bool hasNetAdminCapability() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (capget(&header, data) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_NET_ADMIN)].effective & CAP_TO_MASK(CAP_NET_ADMIN)) != 0;
}

}  // namespace vindle::tunnel
