# Servers on loopback for the benchmarks, sourced by their scripts.

# A TCP port free on 127.0.0.1 now, below the ephemeral range: a port from
# bind(0) lies in that range, where an outgoing connection (a sender's, or
# one to a server not yet listening) may be given it before the server
# binds it.
free_port() {
    /usr/bin/python3 - <<'PYTHON'
import random, socket
with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
    first = int(f.read().split()[0])
lowest = first - 8192 if first > 1024 + 8192 else 1024
for _ in range(1000):
    port = random.randint(lowest, max(lowest, first - 1))
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            continue
    print(port)
    break
else:
    raise SystemExit("no free loopback port below the ephemeral range")
PYTHON
}

# Waits until a C-ECHO to AE title `aet` on `port` of 127.0.0.1 is answered,
# for at most 10 s; fails, saying so, when none is.
wait_for_echo() {  # port aet
    for _ in $(seq 1 200); do
        TCP_NODELAY=1 echoscu -aec "$2" 127.0.0.1 "$1" >/dev/null 2>&1 && return 0
        sleep 0.05
    done
    echo "no answer on port $1" >&2
    return 1
}

# Moves the folders given (those that exist) into $work/spent instead of
# deleting them, then writes back what the file system holds dirty (sync), so
# that the next server measured pays for neither of the previous one's
# leftovers: on ext4 without a journal, creating a file right after many
# were deleted scans past every inode freed in the last seconds (5 to 35 s),
# and the files of a server that does not sync are written back while the
# next one runs. The spent folders are deleted once they hold more than
# SPENT_LIMIT_MB (default 8192), and at the end.
set_aside() {  # folder...
    local folder spent_mb
    mkdir -p "$work/spent"
    for folder in "$@"; do
        [ -e "$folder" ] && mv "$folder" "$(mktemp -d -p "$work/spent")/"
    done
    spent_mb=$(du -sm "$work/spent" | cut -f1)
    if [ "$spent_mb" -gt "${SPENT_LIMIT_MB:-8192}" ]; then
        rm -rf "$work/spent"
    fi
    sync
    return 0
}
