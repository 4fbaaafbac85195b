# Sourced by the CI stages for other machines (.ci/aarch64.sh, i386.sh,
# s390x.sh). `host_packages ARCH PACKAGE...` installs those of this
# machine's packages that are missing (the cross g++, qemu, ...), then lets
# apt see ARCH's package lists (dpkg --add-architecture), which installs
# nothing of ARCH: its packages are only downloaded and unpacked.
# The stage sets `apt`, its apt-get command with options.
host_packages() {
    local arch=$1 pkg need=()
    shift
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || need+=("$pkg")
    done
    if ((${#need[@]})); then
        "${apt[@]}" update
        "${apt[@]}" install -y --no-install-recommends "${need[@]}"
    fi
    grep -qx "$arch" <(dpkg --print-foreign-architectures) || dpkg --add-architecture "$arch"
}
