#!/usr/bin/env bash
# Fetches the speech recogniser and ONNX Runtime libraries, which Debian does
# not package: the npm package sherpa-onnx-linux-x64 at exactly 1.13.8,
# taken with `npm pack` (a plain download of the tarball; none of its scripts
# run), checked against the SHA-256 below, and kept in a cache folder.
#
#   fetch-speech-libs.sh            download and check the tarball only
#   fetch-speech-libs.sh DLLS_DIR   also unpack libsherpa-onnx-c-api.so and
#                                   libonnxruntime.so into DLLS_DIR
#
# The cache is $ORVIK_SPEECH_CACHE, else $XDG_CACHE_HOME/orvik-author, else
# ~/.cache/orvik-author. Nothing of the package belongs in the repository.
set -euo pipefail

package="sherpa-onnx-linux-x64"
version="1.13.8"
sha256="13291bcd825da5858ca27a35443e9a2c229a40616c0910086de2db12c5c9312c"
libraries=(libsherpa-onnx-c-api.so libonnxruntime.so)

cache="${ORVIK_SPEECH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orvik-author}"
tarball="$cache/$package-$version.tgz"

temporary=()
cleanup() { for t in "${temporary[@]}"; do rm -rf "$t"; done; }
trap cleanup EXIT

hash_ok() {
  [ -f "$1" ] && [ "$(sha256sum "$1" | cut -d' ' -f1)" = "$sha256" ]
}

if ! hash_ok "$tarball"; then
  if ! command -v npm >/dev/null 2>&1; then
    sudo_cmd=()
    if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update
    "${sudo_cmd[@]}" apt-get install -y --no-install-recommends npm
  fi
  mkdir -p "$cache"
  work="$(mktemp -d "$cache/.fetch-XXXXXX")"
  temporary+=("$work")
  (cd "$work" && npm pack --ignore-scripts --silent "$package@$version" >/dev/null)
  got="$work/$package-$version.tgz"
  if ! hash_ok "$got"; then
    echo "fetch-speech-libs: $package@$version does not have the expected SHA-256" >&2
    echo "  expected $sha256" >&2
    echo "  got      $(sha256sum "$got" 2>/dev/null | cut -d' ' -f1)" >&2
    exit 1
  fi
  mv -f "$got" "$tarball"
fi

[ "$#" -ge 1 ] || exit 0
dest="$1"
mkdir -p "$dest"
unpack="$(mktemp -d "$dest/.unpack-XXXXXX")"
temporary+=("$unpack")
members=()
for lib in "${libraries[@]}"; do members+=("package/$lib"); done
tar -xzf "$tarball" -C "$unpack" --touch --no-same-owner --no-same-permissions "${members[@]}"
for lib in "${libraries[@]}"; do
  src="$unpack/package/$lib"
  if [ ! -f "$src" ] || [ -L "$src" ]; then
    echo "fetch-speech-libs: $lib is not a plain file in the package" >&2
    exit 1
  fi
  chmod 0755 "$src"
  mv -f "$src" "$dest/$lib"
done
