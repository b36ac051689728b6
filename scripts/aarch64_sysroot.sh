#!/usr/bin/env bash
# Unpacks Debian's 64-bit ARM builds of the libraries the project links, and
# of the libraries those need, into one folder (default build/aarch64-libs):
# what the cross build links against and what qemu-aarch64 loads them from.
# Debian cannot install some of them beside their x86-64 builds (ISA-L's
# packages conflict across architectures), so they are unpacked, not installed.
#   scripts/aarch64_sysroot.sh [DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
dest=$(realpath -m "${1:-build/aarch64-libs}")
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  $SUDO dpkg --add-architecture arm64
  $SUDO apt-get update -qq
fi
apt-cache show zlib1g:arm64 >/dev/null 2>&1 || $SUDO apt-get update -qq

wanted=(libisal-dev zlib1g-dev libzstd-dev liblzma-dev libbz2-dev libbigwig-dev libhts-dev libarchive-dev libcurl4-gnutls-dev libgtest-dev libc6 libstdc++6
        libgcc-s1)
# Packages for every architecture (headers only) are named as they are.
wanted_all=(libcli11-dev)
# The folder is made again when the list of wanted packages changes.
stamp="${wanted[*]} ${wanted_all[*]}"
[ -f "$dest/.complete" ] && [ "$(cat "$dest/.complete")" = "$stamp" ] && exit 0
# Development files of the C library come with the cross toolchain.
toolchain_own='^(libc6-dev|libc-dev-bin|linux-libc-dev|libcrypt-dev|libnsl-dev|libtirpc-dev|rpcsvc-proto)$'
mapfile -t packages < <(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts \
    --no-breaks --no-replaces --no-enhances "${wanted[@]/%/:arm64}" |
  grep -v '^[ <]' | sed 's/:arm64$//' | sort -u | grep -Ev "$toolchain_own")
packages+=("${wanted_all[@]}")

debs=$(mktemp -d)
chmod 755 "$debs"
trap 'rm -rf "$debs"' EXIT
(
  cd "$debs"
  for p in "${packages[@]}"; do
    # Packages for every architecture have no :arm64 build of their own.
    apt-get download -qq -o APT::Sandbox::User=root "$p:arm64" 2>/dev/null ||
      apt-get download -qq -o APT::Sandbox::User=root "$p"
  done
)
rm -rf "$dest"
mkdir -p "$dest"
for deb in "$debs"/*.deb; do dpkg -x "$deb" "$dest"; done
echo "$stamp" > "$dest/.complete"
echo "== ARM libraries: ${#packages[@]} packages in $dest"
