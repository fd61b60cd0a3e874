# Where the CLAP bridge is: clap-juce-extensions, with the CLAP SDK headers and
# clap-helpers in its clap-libs/. Sourced by scripts/setup.sh (which may also
# fetch it) and scripts/build.sh (which hands it to CMake as HALCYRA_CLAP_DIR).
# The bridge's code stays out of this repository; the build copies it into the
# build tree and applies patches/clap-juce-extensions/ there.
#
# Looked for, in this order:
#   1. $HALCYRA_CLAP_DIR, when set;
#   2. ../shared/third_party/clap-juce-extensions beside the checkout;
#   3. third_party/clap-juce-extensions, where clap_bridge_fetch puts a clone.
# The pinned commits: extensions 51a9359, its clap-libs/clap = CLAP 1.2.7 at
# 29ffcc2 and clap-libs/clap-helpers at a61bcdf.

clap_bridge_extensions_url="https://github.com/free-audio/clap-juce-extensions.git"
clap_bridge_commit="51a9359"
clap_bridge_clap_commit="29ffcc2"
clap_bridge_helpers_commit="a61bcdf"

# True when $1 holds the bridge with its clap-libs.
clap_bridge_valid() {
    local dir="$1" part
    [ -n "$dir" ] || return 1
    for part in CMakeLists.txt src/wrapper/clap-juce-wrapper.cpp include/clap-juce-extensions/clap-juce-extensions.h \
                clap-libs/clap/include/clap/clap.h clap-libs/clap-helpers/include/clap/helpers/plugin.hh; do
        [ -f "$dir/$part" ] || return 1
    done
}

# Sets clap_bridge_dir to the bridge's absolute path and returns 0, or sets
# clap_bridge_why to the reason there is none and returns 1. $1: the checkout.
clap_bridge_find() {
    local checkout="$1" candidate
    clap_bridge_dir=""
    clap_bridge_why=""
    if [ -n "${HALCYRA_CLAP_DIR:-}" ]; then
        if clap_bridge_valid "$HALCYRA_CLAP_DIR"; then
            clap_bridge_dir="$(cd "$HALCYRA_CLAP_DIR" && pwd)"
            return 0
        fi
        clap_bridge_why="HALCYRA_CLAP_DIR=$HALCYRA_CLAP_DIR is not clap-juce-extensions with its clap-libs"
        return 1
    fi
    for candidate in "$checkout/../shared/third_party/clap-juce-extensions" "$checkout/third_party/clap-juce-extensions"; do
        if clap_bridge_valid "$candidate"; then
            clap_bridge_dir="$(cd "$candidate" && pwd)"
            return 0
        fi
    done
    clap_bridge_why="no clap-juce-extensions in HALCYRA_CLAP_DIR, ../shared/third_party or third_party"
    return 1
}

# Clones the pinned commits into $1/third_party/clap-juce-extensions. Quiet
# on success; returns 1, with clap_bridge_why set, when it cannot.
clap_bridge_fetch() {
    local checkout="$1" dest work
    dest="$checkout/third_party/clap-juce-extensions"
    # A worktree's third_party/ may be a link to a folder other checkouts share.
    if [ -L "$checkout/third_party" ]; then
        clap_bridge_why="third_party/ is a link to a shared folder, not written to (set HALCYRA_CLAP_DIR)"
        return 1
    fi
    mkdir -p "$checkout/third_party"
    command -v git >/dev/null || { clap_bridge_why="git is not installed"; return 1; }
    work="$(mktemp -d "$checkout/third_party/.clap-fetch.XXXXXX")" || { clap_bridge_why="cannot write to third_party/"; return 1; }
    if ! GIT_TERMINAL_PROMPT=0 timeout 300 git clone --quiet "$clap_bridge_extensions_url" "$work/cje" >"$work/log" 2>&1 \
        || ! git -C "$work/cje" checkout --quiet "$clap_bridge_commit" >>"$work/log" 2>&1 \
        || ! GIT_TERMINAL_PROMPT=0 timeout 300 git -C "$work/cje" submodule update --init --recursive --quiet >>"$work/log" 2>&1; then
        clap_bridge_why="cloning clap-juce-extensions failed ($(tail -n 1 "$work/log" 2>/dev/null))"
        rm -rf "$work"
        return 1
    fi
    # The submodules must sit at the pinned commits too.
    local sub commit
    for sub in "clap:$clap_bridge_clap_commit" "clap-helpers:$clap_bridge_helpers_commit"; do
        commit="$(git -C "$work/cje/clap-libs/${sub%%:*}" rev-parse HEAD 2>/dev/null || true)"
        if [ "${commit:0:7}" != "${sub#*:}" ]; then
            git -C "$work/cje/clap-libs/${sub%%:*}" checkout --quiet "${sub#*:}" >>"$work/log" 2>&1 || {
                clap_bridge_why="clap-libs/${sub%%:*} is at ${commit:0:7}, not the pinned ${sub#*:}"
                rm -rf "$work"
                return 1
            }
        fi
    done
    rm -rf "$dest"
    mv "$work/cje" "$dest"
    rm -rf "$work"
    clap_bridge_valid "$dest" || { clap_bridge_why="the clone lacks parts of the bridge"; return 1; }
}
