#!/usr/bin/env bash
# Builds the Debian packages trawlex_<version>_<arch>.deb and verilo_<version>_<arch>.deb
# into build-deb/ (set OUT_DIR to change it) with debhelper and dpkg-buildpackage, from
# the debian/ folder, then checks them with lintian.
#
# - Version: the project's version, project(Trawlex VERSION ...) in CMakeLists.txt.
#   debian/changelog is kept in step by hand (the packages are native, so its version
#   is exactly that version); the script stops when the two differ.
# - Architecture: the build machine's (dpkg-architecture).
# - The build runs on a copy of the source tree in OUT_DIR/trawlex-<version>/, because
#   dpkg-buildpackage writes its results into the parent folder of the tree it builds.
#   Tests and benchmarks are not built (debian/rules).
# - With BUILD_LOCK set, the build holds that lock file (flock), for machines where
#   other builds run at the same time.
#
# lintian: the script fails on any error (E:). What it keeps, and why:
# - dir-or-file-in-opt (warning; overridden in debian/<package>.lintian-overrides):
#   each program reads its INI file beside its executable, so each lives in a folder
#   of its own under /opt, as add-on software may.
# - non-etc-file-marked-as-conffile (an error by lintian's rule that conffiles live in
#   /etc; overridden in debian/trawlex.lintian-overrides): trawlex reads trawlex.ini,
#   and by default user_prefs.txt, only from its own folder, and they are conffiles so
#   that an administrator's changes survive upgrades (dpkg handles conffiles anywhere).
# - spare-manual-page (info): trawlex(1) and verilo(1) describe programs in /opt,
#   which are not on PATH.
# - package-contains-documentation-outside-usr-share-doc (info): lintian takes
#   user_prefs.txt for documentation by its name; it is SpamAssassin's preferences file.
# - spelling-error-in-binary "orginal", "maximimum" (info): the exact texts of a result
#   message ("Move action: Error deleting orginal message file!", also in logs that
#   users may search) and of a window caption ("Keep maximimum").
# - hardening-no-fortify-functions (info, verilo): it is built with the same
#   hardening flags; lintian found no call that fortification changes.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${OUT_DIR:-build-deb}
lock=()
[ -n "${BUILD_LOCK:-}" ] && lock=(flock "$BUILD_LOCK")

bash scripts/setup.sh

version=$(sed -n 's/^project(Trawlex VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
changelog_version=$(dpkg-parsechangelog -l debian/changelog -S Version)
if [ -z "$version" ] || [ "$version" != "$changelog_version" ]; then
  echo "The project's version ($version) and debian/changelog's ($changelog_version) differ:" >&2
  echo "add a debian/changelog entry for $version." >&2
  exit 1
fi
arch=$(dpkg-architecture -qDEB_HOST_ARCH)

# The source tree as git sees it (tracked and new files, without ignored ones such as
# build folders); outside a git work tree, everything but the build folders.
mkdir -p "$out"
out=$(cd "$out" && pwd)
src=$out/trawlex-$version
rm -rf "$src"
mkdir -p "$src"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf - | tar -xf - -C "$src"
else
  tar --exclude='./build*' --exclude=./demo --exclude=./.git -cf - . | tar -xf - -C "$src"
fi

rm -f "$out"/trawlex_*.deb "$out"/verilo_*.deb "$out"/*.ddeb "$out"/*.buildinfo "$out"/*.changes
(cd "$src" && "${lock[@]}" dpkg-buildpackage -b --no-sign -j"$(nproc)")
rm -rf "$src"

debs=("$out/trawlex_${version}_${arch}.deb" "$out/verilo_${version}_${arch}.deb")
for deb in "${debs[@]}"; do
  [ -f "$deb" ] || { echo "missing $deb" >&2; exit 1; }
done
echo "lintian:"
lintian_out=$(lintian --display-info "${debs[@]}" 2>&1) || true
echo "${lintian_out:-  (nothing)}"
if grep -q '^E: ' <<<"$lintian_out"; then
  echo "lintian reports errors" >&2
  exit 1
fi
echo "Packages:"
printf '  %s\n' "${debs[@]}"
