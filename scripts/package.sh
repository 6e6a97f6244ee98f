#!/usr/bin/env bash
# Builds the Debian package of Zendrix: both programs with the launcher entry, the .zdx file type,
# the icons, the AppStream metainfo, the manual pages (compressed), the shell completions, the
# copyright file and the changelog, in build/package/zendrix_VERSION_ARCH.deb. The programs are
# the Release build's, made in build/package with Debian's hardening flags (dpkg-buildflags:
# stack protector, fortified functions, full RELRO, immediate binding). Its Depends come from
# dpkg-shlibdeps. Then lintian checks the package: any error or warning fails.
#
# Usage: scripts/package.sh [--check]
# --check then installs the package with apt-get into a fresh, minimal Debian 12 root, as a user
# would, and runs `zdx --version`, `zendrix --version` and a compression by each program there.
# It needs root, debootstrap and the network, takes a few minutes, and removes the root afterwards.
# Downloaded .deb files are kept in $ZDX_CI_CACHE (default /var/cache/zendrix-ci), as CI does.
set -euo pipefail
cd "$(dirname "$0")/.."

check=
case ${1:-} in
  "") ;;
  --check) check=1 ;;
  *)
    echo "usage: scripts/package.sh [--check]" >&2
    exit 2
    ;;
esac

bash scripts/setup.sh
build=build/package
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CFLAGS CXXFLAGS LDFLAGS
# The flags are read when the folder is first configured; a folder made with others starts again.
if [ -f "$build/CMakeCache.txt" ] && ! grep -qF "CMAKE_CXX_FLAGS:STRING=$CXXFLAGS" "$build/CMakeCache.txt"; then
  rm -rf "$build"
fi
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/zendrix_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/zendrix_*.deb)
deb=$(realpath "${debs[0]}")
echo "package: $deb"
dpkg-deb --field "$deb" Version Depends

# Every error and warning fails; the notes that are information only are shown.
echo "== package: lintian"
lintian --info --display-info "$deb" | tee "$build/lintian.log"
if grep -qE '^[EW]: ' "$build/lintian.log"; then
  echo "package: lintian found errors or warnings" >&2
  exit 1
fi

[ -n "$check" ] || exit 0

[ "$(id -u)" -eq 0 ] || { echo "package: --check makes a Debian root and must run as root" >&2; exit 1; }
command -v debootstrap >/dev/null ||
  { echo "package: --check needs debootstrap (apt-get install debootstrap)" >&2; exit 1; }

suite=bookworm
mirror=${ZDX_MIRROR:-$(bash scripts/debian_mirror.sh)}
cache=${ZDX_CI_CACHE:-/var/cache/zendrix-ci}
mkdir -p "$cache/debootstrap" "$cache/archives/partial"
root=$(mktemp -d /var/tmp/zendrix-package-root.XXXXXX)
# shellcheck disable=SC2317  # called by the trap
cleanup() {
  # The mounts live in a private mount namespace and end with it; a root that still has one is
  # left in place rather than removed through it.
  if findmnt -rn -o TARGET | grep -qF "$root"; then
    echo "package: $root still has mounts; leaving it in place" >&2
    return
  fi
  rm -rf "$root" "$root.log"
}
trap cleanup EXIT

echo "== package: making a fresh Debian 12 root in $root"
if ! debootstrap --variant=minbase --cache-dir="$cache/debootstrap" "$suite" "$root" "$mirror" \
    >"$root.log" 2>&1; then
  tail -n 30 "$root.log" >&2
  exit 1
fi
echo "deb $mirror $suite main" >"$root/etc/apt/sources.list"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# Downloaded packages go to the shared cache; apt must not clean it, and its unprivileged
# download user cannot write it.
echo 'Binary::apt::APT::Keep-Downloaded-Packages "true";' >"$root/etc/apt/apt.conf.d/10keep-debs"
echo 'APT::Sandbox::User "root";' >"$root/etc/apt/apt.conf.d/10sandbox"
cp "$deb" "$root/root/"

# What runs in the root: a user's install, then both programs. Recommends are left out, so the
# Depends alone must be enough.
cat >"$root/root/check.sh" <<'EOF'
set -euo pipefail
cd /root
apt-get update -qq
apt-get install -y -qq --no-install-recommends ./zendrix_*.deb >/dev/null
zdx --version
zendrix --version
# Both at work: zdx compresses, and the window (on the offscreen platform) expands the result.
for _ in $(seq 1 1000); do echo "a line of text"; done >text.txt
zdx -q text.txt
mkdir back && mv text.zdx back/
mkdir -m 700 runtime
XDG_RUNTIME_DIR=/root/runtime zendrix -platform offscreen back/text.zdx 2>window.log &
for _ in $(seq 1 300); do
  [ -f back/text.txt ] && break
  sleep 0.1
done
kill -TERM $! 2>/dev/null || true
wait $! || true
if ! cmp -s text.txt back/text.txt; then
  cat window.log >&2
  echo "the window did not expand back/text.zdx" >&2
  exit 1
fi
echo "a round trip through zdx and the window"
EOF

echo "== package: installing $(basename "$deb") with apt-get there"
# shellcheck disable=SC2016  # expanded by the inner shell
unshare --mount --propagation private bash -euo pipefail -c '
  root=$1 cache=$2
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount --bind "$cache/archives" "$root/var/cache/apt/archives"
  exec chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin bash /root/check.sh
' _ "$root" "$cache"
echo "== package: $(basename "$deb") installs and runs in a fresh Debian 12 root"
