# ensure_packages PACKAGE...: installs the Debian packages that are missing.
# Sourced by scripts/serve, scripts/test and the CI entry point. Runs apt-get
# only when something is missing, so a prepared machine starts at once.
ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}" >&2
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
    # Packages wanted for their tools only start their service where init
    # scripts run; the tests start their own servers on free ports.
    local service
    for service in prometheus orthanc; do
        if [[ " ${missing[*]} " == *" $service "* ]]; then
            { $sudo systemctl stop "$service" || $sudo service "$service" stop; } >/dev/null 2>&1 || true
        fi
    done
}

# The packages that building and testing the project needs (strace: the
# durability test watches which files and folders dicom-host syncs; JSON and
# libcurl: the events library; cpp-httplib, found through pkg-config: the
# HTTP endpoint; prometheus: its promtool checks the metrics' text and the
# example scrape configuration and alert rules; orthanc: the storage
# commitment test runs it as the requester, on ports of its own).
PROJECT_PACKAGES=(cmake ninja-build g++ make pkgconf libgtest-dev libgmock-dev libdcmtk-dev zlib1g-dev dcmtk openssl python3-pydicom haproxy strace nlohmann-json3-dev libcurl4-openssl-dev libcpp-httplib-dev prometheus orthanc)
