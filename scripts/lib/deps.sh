# deps.sh - installs Debian packages that are missing (sourced by the scripts).
#
# vokdc_need_packages PKG... : installs the packages not yet installed, with
# apt-get as root; without root, or when apt-get fails, it names what is
# missing and exits 1.
vokdc_need_packages() {
    local missing=()
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "vokdc: installing missing packages: ${missing[*]}"
    if [ "$(id -u)" -ne 0 ]; then
        echo "vokdc: error: packages missing and not running as root: ${missing[*]}" >&2
        echo "vokdc: install them with: sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
    if ! { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"; } >/tmp/vokdc-apt.log 2>&1; then
        echo "vokdc: error: could not install: ${missing[*]} (apt-get log: /tmp/vokdc-apt.log)" >&2
        tail -n 20 /tmp/vokdc-apt.log >&2
        exit 1
    fi
}

# Packages every native build, test and benchmark needs.
VOKDC_BASE_PACKAGES=(cmake ninja-build g++ clang libclang-rt-14-dev pkg-config binutils python3
    libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev libdeflate-dev libisal-dev gzip)

# Points VOKDC_CORPUS at the shared corpus beside the project when the caller
# has not chosen a directory.
vokdc_default_corpus() {
    local root
    root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
    if [ -z "${VOKDC_CORPUS:-}" ] && [ -d "$root/../shared/corpus" ]; then
        export VOKDC_CORPUS="$root/../shared/corpus"
    fi
}
