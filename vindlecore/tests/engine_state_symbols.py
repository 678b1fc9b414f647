#!/usr/bin/env python3
"""Fails when the engine's libraries hold a named mutable data symbol.

What the engines of a process share lives in the services object the host
makes (common/process_services.h); what one engine owns lives in its record.
A variable in a library's .data or .bss (a namespace-scope variable, or a
function-local static) is state of the whole process beside them, which two
engines would share unasked. This reads `nm` of each library given and lists
every such symbol that is not one of:
  - a thread-local (the loop thread's own: its engine, its log sink, its
    scratch buffers);
  - an immutable table or object made once and only read after, or an
    object whose subject is the process itself (listed below by name, each
    with why);
  - one lwIP copy's glue state (`glue_copy_N::`): each copy of the stack is
    one loop's;
  - the compiler's and the sanitizers' own records.
Usage: engine_state_symbols.py NM LIBRARY...
"""

import re
import subprocess
import sys

# Made once on first use and only read after.
IMMUTABLE = {
    # The DIRECT outbound every rule "DIRECT" resolves to.
    r"direct\(\)::o$": "the built-in DIRECT outbound",
    # A clock with no state of its own (its virtual table only).
    r"wg::Clock::system\(\)::clock$": "the system clock object",
    # The index BoringSSL gives the server name kept with a session.
    r"tls::\(anonymous namespace\)::name_index\(\)::index$": "a BoringSSL ex-data index",
    # BIO method tables, filled once.
    r"SocketInput::new_bio\(int\)::method$": "a BIO method table",
    r"mitm::\(anonymous namespace\)::inner_method\(\)::method$": "a BIO method table",
    # The functions of a library the process opens on first need, resolved once.
    r"quic::\(anonymous namespace\)::gnutls_load\(\)::load$": "GnuTLS's functions, opened on first need",
    r"ssh::\(anonymous namespace\)::ssh_load\(\)::load$": "libssh's functions, opened on first need",
}

# State whose subject is the process's own: one object per process by nature.
PROCESS_WIDE = {
    # The lock of the VPN outbounds' lwIP instance: that instance's globals
    # are the process's, so every services object has to take the same lock.
    r"vpn::\(anonymous namespace\)::turn\(\)::t$": "the VPN outbounds' lwIP instance lock",
    # The C library's heap is one for the process: its counters and trim
    # are taken under one lock.
    r"^\(anonymous namespace\)::heap_mutex\(\)::m$": "the C library heap's lock",
}

# Process state that has not moved into the services object yet. Each entry
# is one object; the list only shrinks: a symbol that is neither here nor
# above fails the check, and so does an entry here that no library holds any
# more (remove it with the code that moved).
NOT_YET_MOVED = []

# The toolchain's and sanitizers' records, never the program's state.
TOOLCHAIN = re.compile(
    r"^(__unnamed_\d+|DW\.ref\..*|_DYNAMIC|__dso_handle|__TMC_END__|completed\.\d+|"
    r"__(asan|odr_asan|ubsan|sancov|tsan)\w*|___asan\w*|\.str.*|__bss_start|_edata|_end|"
    r"__data_start|__init_array_\w+|__fini_array_\w+)$"
)
LOOP_COPY = re.compile(r"^glue_copy_\d+::")
GUARD = "guard variable for "


def mutable_symbols(nm, library):
    out = subprocess.run([nm, "-C", "--defined-only", "-f", "sysv", library], check=True,
                         capture_output=True, text=True).stdout
    found = []
    for line in out.splitlines():
        fields = [f.strip() for f in line.split("|")]
        if len(fields) < 7:
            continue
        name, cls, kind, section = fields[0], fields[2], fields[3], fields[6]
        if cls not in ("b", "B", "d", "D") or kind == "TLS":
            continue
        if section.startswith((".tbss", ".tdata", ".data.rel.ro", ".init_array", ".fini_array", ".got")):
            continue
        if name.startswith(GUARD):
            name = name[len(GUARD):]  # the static it guards is listed on its own
            continue
        if TOOLCHAIN.match(name) or LOOP_COPY.match(name):
            continue
        found.append(name)
    return found


def main(argv):
    if len(argv) < 3:
        print(__doc__)
        return 2
    nm, libraries = argv[1], argv[2:]
    pending = {p: 0 for p in NOT_YET_MOVED}
    failures = []
    for library in libraries:
        for name in mutable_symbols(nm, library):
            if any(re.search(p, name) for p in IMMUTABLE) or any(re.search(p, name) for p in PROCESS_WIDE):
                continue
            matched = [p for p in NOT_YET_MOVED if re.search(p, name)]
            if matched:
                pending[matched[0]] += 1
                continue
            failures.append(f"{library}: {name}")
    for f in failures:
        print(f"mutable process state outside the services object: {f}")
    stale = [p for p, n in pending.items() if n == 0]
    for p in stale:
        print(f"no library holds {p} any more: take it off the list")
    print(f"{len(libraries)} libraries read; {sum(1 for n in pending.values() if n)} objects still to move")
    return 1 if failures or stale else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
