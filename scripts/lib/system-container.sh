# A throwaway system container for testing what is installed as a service:
# systemd-nspawn boots systemd as its PID 1 on a copy-on-write view of this
# machine's root file system (an overlay whose writes go to memory), with its
# own loopback-only network. Packages installed, users added and services
# started inside never reach this machine, and systemd need not run here.
# Sourced by scripts/test-package; needs root and the package
# systemd-container. One container per shell:
#   container_boot SHARE      boots it; SHARE (a folder) is /run/host-share inside
#   in_container CMD ARG...   runs a command inside, in its namespaces
#   container_changes         lists what the container added or changed in the
#                             root file system, one absolute path a line
#   container_stop            powers it off and removes what it left here

container_pid=""     # systemd-nspawn, which holds the overlay's mount namespace
container_leader=""  # the container's PID 1
container_dir=""
container_cgroups=()

# Moves the calling process into a new child of its own control group in each
# hierarchy that systemd-nspawn writes (cgroup v2, and systemd's named v1
# hierarchy on a hybrid machine), so that the groups it makes for the
# container stay below one that container_stop removes.
container_enter_own_cgroup() {
    local name=$1 line hierarchy path mount
    while IFS= read -r line; do
        hierarchy=${line#*:}; hierarchy=${hierarchy%%:*}
        path=${line#*:*:}
        case $hierarchy in
            "") mount=$(findmnt -n -o TARGET -t cgroup2 | head -n 1) ;;
            name=systemd) mount=/sys/fs/cgroup/systemd ;;
            *) continue ;;
        esac
        [ -n "$mount" ] && [ -e "$mount$path/cgroup.procs" ] || continue
        mkdir "$mount${path%/}/$name"
        container_cgroups+=("$mount${path%/}/$name")
        echo "$BASHPID" >"$mount${path%/}/$name/cgroup.procs"
    done </proc/self/cgroup
}

container_boot() {
    local share=$1
    container_dir=$(mktemp -d)
    mkdir "$container_dir/layers" "$container_dir/root"
    local name=dicom-host-test-$$
    container_enter_own_cgroup "$name"
    # The overlay is mounted in a mount namespace of its own, which lives as
    # long as systemd-nspawn; the container boots to sysinit.target, without
    # the services this machine enables.
    unshare --mount --propagation private -- bash -c '
        set -e
        mount -t tmpfs -o mode=0755 dicom-host-test "$1/layers"
        mkdir "$1/layers/upper" "$1/layers/work"
        mount -t overlay dicom-host-test -o "lowerdir=/,upperdir=$1/layers/upper,workdir=$1/layers/work" "$1/root"
        exec systemd-nspawn --quiet --register=no --keep-unit --link-journal=no --machine="$2" \
            --directory="$1/root" --private-network --bind="$3:/run/host-share" \
            --boot -- systemd.unit=sysinit.target' \
        container-boot "$container_dir" "$name" "$share" >"$container_dir/console.log" 2>&1 &
    container_pid=$!
    # Back in this machine's own control group; the container stays below.
    local group
    for group in "${container_cgroups[@]}"; do
        echo "$BASHPID" >"$(dirname "$group")/cgroup.procs"
    done
    local _
    for _ in $(seq 300); do
        container_leader=$(pgrep -P "$container_pid" -x systemd || true)
        [ -n "$container_leader" ] && break
        kill -0 "$container_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ -z "$container_leader" ]; then
        cat "$container_dir/console.log" >&2
        echo "system-container: the container did not start" >&2
        return 1
    fi
    # Booted when systemd answers on its socket and has finished starting.
    local state=""
    for _ in $(seq 300); do
        state=$(in_container systemctl is-system-running --wait 2>/dev/null || true)
        case $state in running | degraded) return 0 ;; esac
        sleep 0.1
    done
    echo "system-container: the container did not finish booting (${state:-no answer})" >&2
    return 1
}

in_container() {
    nsenter --target "$container_leader" --mount --uts --ipc --net --pid -- "$@"
}

container_changes() {
    nsenter --target "$container_pid" --mount -- \
        find "$container_dir/layers/upper" -mindepth 1 -not -type c -printf '/%P\n'
}

container_stop() {
    if [ -n "$container_pid" ]; then
        kill -TERM "$container_pid" 2>/dev/null || true
        local _
        for _ in $(seq 300); do
            kill -0 "$container_pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$container_pid" 2>/dev/null || true
        wait "$container_pid" 2>/dev/null || true
        container_pid=""
    fi
    local group
    for group in "${container_cgroups[@]}"; do
        find "$group" -depth -type d -exec rmdir {} + 2>/dev/null || true
    done
    container_cgroups=()
    if [ -n "$container_dir" ]; then
        rm -rf "$container_dir"
        container_dir=""
    fi
}
