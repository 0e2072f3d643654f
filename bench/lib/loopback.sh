# Servers on loopback for the benchmarks, sourced by their scripts.

# A TCP port free on 127.0.0.1 now.
free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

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
