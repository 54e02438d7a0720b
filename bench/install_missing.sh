# Sourced by the benchmark scripts. install_missing PACKAGE...: installs the
# named Debian packages with apt-get when this runs as root; otherwise says
# which are missing (the caller decides what it can do without them).
install_missing() {
    [ $# -gt 0 ] || return 0
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
        printf 'installing %s with apt-get\n' "$*" >&2
        apt-get update -qq >/dev/null
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null
    else
        printf 'not installed: %s (run as root to have them installed with apt-get); what needs them is skipped\n' "$*" >&2
    fi
}
