// vindleproxy groups list | select | test: the policy groups in force (the
// active profile's, else the active configuration's), a member picked by
// hand (a running tunnel reloads), and TCP latency probes of the members.
// While a tunnel is connected, `list` shows the groups as its engine routes
// them: the engine's picks of automatic groups and its own probe results.

#include <future>
#include <ostream>
#include <string>

#include "cli/verbs.h"
#include "support/json.h"
#include "vpn/groups/group_store.h"
#include "vpn/groups/probed_groups.h"
#include "vpn/groups/stored_groups.h"

namespace vindle::cli {

namespace {

// The group store over the stored state, on a queue of its own; the verbs
// wait for its work.
struct GroupSession {
  explicit GroupSession(const app::CoreServiceAccess& services)
      : backend(services.settings(), services.profiles(), services.servers(), services.configs()) {
    queue.sync([&] {
      vpn::GroupStore::Hooks hooks;
      hooks.selectionChanged = [this](const std::string&) { selected = true; };
      store = vpn::makeStoredGroupStore(backend, queue, probes, std::move(hooks));
    });
  }
  ~GroupSession() {
    queue.sync([&] { store.reset(); });
  }
  // Destroyed in reverse: the probe threads are joined while the queue
  // they answer on still exists.
  vpn::StoredGroupBackend backend;
  SerialQueue queue{"com.tassowe.vindleproxy.groups"};
  vpn::ThreadPerTaskExecutor probes;
  std::unique_ptr<vpn::GroupStore> store;
  bool selected = false;
};

std::string currentMember(const PolicyGroup& g) {
  if (g.members.empty()) return "";
  auto index = g.selected >= 0 && static_cast<std::size_t>(g.selected) < g.members.size()
                   ? static_cast<std::size_t>(g.selected)
                   : 0;
  return g.members[index];
}

Json groupJSON(const PolicyGroup& g, const std::map<std::string, std::optional<std::int64_t>>& latencies) {
  Json out = Json::object();
  out["tag"] = g.tag;
  out["type"] = std::string(rawValue(g.type));
  out["selected"] = currentMember(g);
  out["hidden"] = g.hidden;
  Json members = Json::array();
  for (const auto& m : g.members) {
    Json item = Json::object();
    item["name"] = m;
    auto it = latencies.find(m);
    if (it != latencies.end()) item["latency"] = it->second ? Json(*it->second) : Json(nullptr);
    members.push_back(std::move(item));
  }
  out["members"] = std::move(members);
  return out;
}

void print(Invocation& in, const vpn::GroupStore& store, const std::vector<PolicyGroup>& groups) {
  if (in.json()) {
    Json out = Json::object();
    out["source"] = std::string(vpn::rawValue(store.source()));
    Json list = Json::array();
    for (const auto& g : groups) list.push_back(groupJSON(g, store.latencies()));
    out["groups"] = std::move(list);
    in.out << writeJSON(out, {.pretty = true}) << "\n";
    return;
  }
  if (groups.empty()) in.err << "no policy groups in force (the active profile has none)\n";
  for (const auto& g : groups) {
    in.out << g.tag << " (" << rawValue(g.type) << "): " << currentMember(g) << "\n";
    for (const auto& m : g.members) {
      in.out << "  " << (m == currentMember(g) ? "* " : "  ") << m;
      auto it = store.latencies().find(m);
      if (it != store.latencies().end()) in.out << "  " << (it->second ? std::to_string(*it->second) + " ms" : "timeout");
      in.out << "\n";
    }
  }
}

int runList(Invocation& in) {
  std::optional<std::vector<vpn::EngineGroup>> engine;
  if (auto stats = runningTunnelStats(in.services)) engine = vpn::engineGroupsFromStats(*stats);
  GroupSession session(in.services);
  session.queue.sync([&] {
    if (engine) session.store->followEngine(*engine);
    print(in, *session.store, session.store->groups());
  });
  return kExitOk;
}

int runSelect(Invocation& in) {
  const std::string& tag = in.positional.at(0);
  const std::string& member = in.positional.at(1);
  GroupSession session(in.services);
  std::string problem;
  session.queue.sync([&] {
    const PolicyGroup* g = session.store->group(tag);
    if (!g) {
      problem = "no group named \"" + tag + "\"";
    } else if (std::find(g->members.begin(), g->members.end(), member) == g->members.end()) {
      problem = "\"" + member + "\" is not a member of \"" + tag + "\"";
    } else {
      session.store->selectMemberWithToast(tag, member);
      if (!session.selected)
        problem = "the pick could not be written (no active profile, or the store did not take it); nothing was changed";
    }
  });
  if (!problem.empty()) {
    in.err << "vindleproxy groups select: " << problem << "\n";
    return kExitFailure;
  }
  in.out << tag << " \u2192 " << member << " (" << reloadRunningTunnel(in.services) << ")\n";
  return kExitOk;
}

int runTest(Invocation& in) {
  GroupSession session(in.services);
  std::promise<void> finished;
  std::string problem;
  std::vector<PolicyGroup> shown;
  session.queue.sync([&] {
    auto& store = *session.store;
    if (in.positional.empty()) {
      shown = store.groups();
      store.benchmarkAll([&] { finished.set_value(); });
      return;
    }
    const PolicyGroup* g = store.group(in.positional[0]);
    if (!g) {
      problem = "no group named \"" + in.positional[0] + "\"";
      finished.set_value();
      return;
    }
    shown = {*g};
    store.probeMembers(g->members, [&] { finished.set_value(); });
  });
  finished.get_future().wait();
  if (!problem.empty()) {
    in.err << "vindleproxy groups test: " << problem << "\n";
    return kExitFailure;
  }
  session.queue.sync([&] { print(in, *session.store, shown); });
  return kExitOk;
}

}  // namespace

void addGroupVerbs(CommandLine& commandLine) {
  commandLine.add({"groups list", "", "list the policy groups in force with their members and current picks",
                   {{"json", false, "print the groups as JSON"}}, 0, 0, runList});
  commandLine.add({"groups select", "GROUP MEMBER", "pick a group's member; a running tunnel reloads", {}, 2, 2,
                   runSelect});
  commandLine.add({"groups test", "[GROUP]",
                   "measure the TCP connect time of a group's members (all groups without GROUP)",
                   {{"json", false, "print the groups and latencies as JSON"}}, 0, 1, runTest});
}

}  // namespace vindle::cli
