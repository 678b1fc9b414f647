// The engine record: what an engine holds and the handles of the parts it
// owns (each part's type is defined in its own folder, which also frees it).
// Parts include this to reach their engine's configuration, router, loop,
// counters and host callbacks, and their own part; they never see another
// part's type through it. The lifecycle that builds and runs the record is
// engine/'s.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "common/log.h"
#include "common/process_services.h"
#include "vindlecore/vindlecore.h"

typedef struct vc_config vc_config_t;
typedef struct vc_router vc_router_t;
typedef struct vc_loop vc_loop_t;
typedef struct vc_loop_link vc_loop_link_t;
typedef struct vc_quic_rx vc_quic_rx_t;

namespace vc {
// A configuration and its router replaced by reload: both stay readable
// until the engine is freed.
struct SupersededConfig {
  vc_config_t* config;
  vc_router_t* router;
  SupersededConfig* next;
};
class DnsState;
struct FlowTable;
struct UdpSessions;
struct TunPath;
struct GroupProbes;
struct SessionPools;
struct LocalProxy;
struct VpnTables;
namespace mitm {
class InterceptState;
}
// Parts of an engine defined in their own folders: each folder defines the
// overload that frees its part (interception's is the engine's own, which
// keeps the interception folder free of the engine's record).
struct PartDeleter {
  void operator()(DnsState* dns) const noexcept;
  void operator()(FlowTable* flows) const noexcept;
  void operator()(UdpSessions* sessions) const noexcept;
  void operator()(TunPath* tun) const noexcept;
  void operator()(vc_name_cache* cache) const noexcept;
  void operator()(mitm::InterceptState* intercept) const noexcept;
  void operator()(GroupProbes* probes) const noexcept;
  void operator()(SessionPools* pools) const noexcept;
  void operator()(LocalProxy* proxy) const noexcept;
  void operator()(VpnTables* tables) const noexcept;
  void operator()(vc_quic_rx_t* reader) const noexcept;
};
using DnsStatePtr = std::unique_ptr<DnsState, PartDeleter>;

// How the engine's sockets leave the machine (any thread; chain/dialer.cc
// reads and updates it on each dial).
struct DialOptions {
  // The routing mark the host's policy routing sends around the tunnel (0: none).
  std::atomic<uint32_t> bypass_mark{0};
  // While the network is unreachable new dials fail at once until this
  // monotonic time in milliseconds (0: no gate).
  std::atomic<uint64_t> gate_deadline{0};
  // The once-only lines: gate engaged, interfaces listed, mark refused.
  std::atomic<bool> gate_logged{false};
  std::atomic<bool> diag_logged{false};
  std::atomic<bool> mark_warned{false};
  // A UDP socket the host handed over for the next WireGuard dial (-1:
  // none); the engine owns it, and closes it when freed unused.
  std::atomic<int32_t> wireguard_socket{-1};
};
DnsStatePtr make_dns_state(vc_engine_t& engine);
std::unique_ptr<FlowTable, PartDeleter> make_flow_table();
std::unique_ptr<UdpSessions, PartDeleter> make_udp_sessions();
std::unique_ptr<TunPath, PartDeleter> make_tun_path();
std::unique_ptr<mitm::InterceptState, PartDeleter> make_intercept_state(ProcessServices& services,
                                                                        vc_loop_t* const& loop);
std::unique_ptr<GroupProbes, PartDeleter> make_group_probes(ProcessServices& services);
std::unique_ptr<SessionPools, PartDeleter> make_session_pools(ProcessServices& services);
std::unique_ptr<LocalProxy, PartDeleter> make_local_proxy(ProcessServices& services);
std::unique_ptr<VpnTables, PartDeleter> make_vpn_tables();
std::unique_ptr<vc_quic_rx_t, PartDeleter> make_quic_reader();
}  // namespace vc

// The counters vc_engine_get_stats reports (refreshed by the loop once a
// second) and the host's requests the loop's slow timer takes up.
struct vc_engine_stats {
  std::atomic<size_t> conns{0};
  std::atomic<size_t> udp{0};
  std::atomic<size_t> mitm{0};
  std::atomic<size_t> mitm_cap{0};
  std::atomic<uint64_t> declined{0};
  std::atomic<int32_t> recycle_level{0};
  std::atomic<int32_t> network_changed{0};
  std::atomic<uint32_t> stats_calls{0};
};

struct vc_engine {
  explicit vc_engine(vc::ServicesPtr shared) : services(std::move(shared)) {}
  // What this engine shares with the other engines its host made in the
  // same services (first: every part may use it, and it outlives them).
  const vc::ServicesPtr services;
  std::atomic<int32_t> tun_fd{-1};
  // The host's log callback and threshold: the engine's own lines, and on
  // its loop thread (and in its host calls) those of the layers too.
  vc::LogSink log;
  // Made with services of its own (vc_engine_new): the host's callback and
  // threshold are also those of the services' sink.
  bool own_services = false;
  std::atomic<vc_traffic_cb> traffic_cb{nullptr};
  std::atomic<void*> traffic_ud{nullptr};
  std::atomic<vc_real_ip_cb> real_ip_cb{nullptr};
  std::atomic<void*> real_ip_ud{nullptr};
  std::atomic<vc_smart_dns_cb> smart_dns_cb{nullptr};
  std::atomic<void*> smart_dns_ud{nullptr};
  std::atomic<vc_dns_forward_cb> dns_forward_cb{nullptr};
  std::atomic<void*> dns_forward_ud{nullptr};
  std::atomic<vc_conn_log_cb> conn_log_cb{nullptr};
  std::atomic<void*> conn_log_ud{nullptr};
  std::atomic<vc_dns_log_cb> dns_log_cb{nullptr};
  std::atomic<void*> dns_log_ud{nullptr};
  std::atomic<int32_t> is_running{0};
  std::atomic<vc_config_t*> config{nullptr};
  vc_loop_t* loop = nullptr;
  // Other threads post to the loop through it (set when the loop is made).
  std::shared_ptr<vc_loop_link_t> loop_link;
  std::atomic<vc_router_t*> router{nullptr};
  std::atomic<uint64_t> bytes_up{0};
  std::atomic<uint64_t> bytes_down{0};
  std::atomic<uint32_t> dns_ifindex{0};
  std::atomic<uint32_t> ipv6_available{1};
  vc::DialOptions dial;
  // The machine's LAN address as this engine's loop last read it (network
  // order; read only when the local proxy allows LAN clients).
  std::atomic<uint32_t> lan_address{0};
  std::thread thread;
  // Set by the loop thread once it watches the TUN device (or knows it has
  // none): the start returns only then, so that whoever points routes at the
  // device next finds it read.
  std::mutex loop_ready_mutex;
  std::condition_variable loop_ready_changed;
  bool loop_ready = false;
  bool stopped_once = false;
  vc_engine_stats stats;
  std::mutex superseded_mutex;
  vc::SupersededConfig* superseded = nullptr;
  // The loop's QUIC reader (loop thread), freed after every part whose QUIC
  // transports leave it when they close.
  std::unique_ptr<vc_quic_rx_t, vc::PartDeleter> quic_rx{vc::make_quic_reader()};
  // The WireGuard devices and OpenConnect tunnels (loop thread), emptied
  // when the loop ends and freed after every part whose streams ride them.
  std::unique_ptr<vc::VpnTables, vc::PartDeleter> vpn{vc::make_vpn_tables()};
  // Interception: the HTTP rules in force, held-message limits and counters,
  // live sessions, the host's script sink and the relays waiting for it
  // (built before, and freed after, the parts whose sessions use it).
  std::unique_ptr<vc::mitm::InterceptState, vc::PartDeleter> intercept{vc::make_intercept_state(*services, loop)};
  // The transport and protocol sessions kept for reuse and the layers'
  // shared counts (loop thread), freed after the flows whose streams ride
  // on them.
  std::unique_ptr<vc::SessionPools, vc::PartDeleter> pools{vc::make_session_pools(*services)};
  // The tunnel's DNS: parked, held and forwarded queries (loop thread),
  // reading this engine's configuration, name cache and callbacks.
  vc::DnsStatePtr dns{vc::make_dns_state(*this)};
  // The tunnel's TCP flows, its UDP sessions and the packet path between
  // the tunnel descriptor and the stack (loop thread).
  std::unique_ptr<vc::FlowTable, vc::PartDeleter> flows{vc::make_flow_table()};
  std::unique_ptr<vc::UdpSessions, vc::PartDeleter> udp_sessions{vc::make_udp_sessions()};
  std::unique_ptr<vc::TunPath, vc::PartDeleter> tun{vc::make_tun_path()};
  // The policy groups' probe cycles (loop thread).
  std::unique_ptr<vc::GroupProbes, vc::PartDeleter> probes{vc::make_group_probes(*services)};
  // The name and ECH caches the engine reads: the host's when it gave one,
  // else the engine's own, made when first read (a host that gives its
  // engines one cache never pays for theirs).
  std::atomic<vc_name_cache*> names{nullptr};
  std::once_flag own_names_made;
  std::unique_ptr<vc_name_cache, vc::PartDeleter> own_names;
  // The local proxy's listeners, sessions and settings (loop thread).
  std::unique_ptr<vc::LocalProxy, vc::PartDeleter> local_proxy{vc::make_local_proxy(*services)};
};

namespace vc {
// The engine whose work this thread runs: on an engine's loop thread that
// engine, inside an EngineThread scope its engine; null on any other thread
// (whose callers hand the engine over themselves).
vc_engine_t* current_engine();
// For its lifetime makes the calling thread run the engine's work, as a
// thread that drives an engine's parts without its loop does (the standalone
// probe's own engine, tests), its layers' lines going to the engine's sink;
// the thread's previous engine and sink come back after.
class EngineThread {
 public:
  explicit EngineThread(vc_engine_t* engine);
  ~EngineThread();
  EngineThread(const EngineThread&) = delete;
  EngineThread& operator=(const EngineThread&) = delete;

 private:
  vc_engine_t* previous_;
  LogScope log_;
};
// Any thread, while the engine is not being freed: queues the task on the
// engine's loop and wakes it. False (the task dropped) for a null engine,
// one not started or one whose loop is gone.
bool engine_post(vc_engine_t* engine, std::function<void()> task);
// Any thread, under the same terms: wakes the engine's loop.
void engine_wake(vc_engine_t* engine);
// On the engine's loop: the flows that wait for a name try their dial again
// (posted when a name they may wait for is answered).
void engine_resume_deferred(vc_engine_t* engine);
// The machine's LAN address the engine last read (any thread), network
// order; 0 when unknown or for no engine (engine/lan_address.h reads and
// watches it).
uint32_t lan_address_ipv4(const vc_engine_t* engine);
}  // namespace vc

// Entries of the engine its parts (and its tests) call; hosts never call
// them, so they stay out of the public header.
extern "C" {
// The interface index the engine's DNS sockets bind to; 0 for none.
uint32_t vc_get_dns_interface(const vc_engine_t* engine);
}
