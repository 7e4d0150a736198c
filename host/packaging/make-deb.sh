#!/usr/bin/env bash
# Builds the Linux package (halvane-hub_VERSION_ARCH.deb) from built programs: both programs
# under /usr/bin, marked as the Debian package's copies (so the Hub leaves its own update to
# the package manager), the desktop entry, the icon in the hicolor sizes, the manual pages and
# the licence. The libraries it needs are read from the programs by dpkg-shlibdeps.
# HUB_DEB_MAINTAINER names the maintainer ("Name <address>").
# Usage: make-deb.sh HUB HUBCTL VERSION OUTPUT_FOLDER
set -euo pipefail
hub=$1 hubctl=$2 version=$3 out=$4
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
maintainer=${HUB_DEB_MAINTAINER:-Halvane <packages@halvane.example>}
arch=$(dpkg --print-architecture)
umask 022
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
package=$stage/halvane-hub
doc=$package/usr/share/doc/halvane-hub
install -d "$package/DEBIAN" "$package/usr/bin" "$package/usr/share/applications" "$doc" \
  "$package/usr/share/man/man1"

for program in "$hub:halvane-hub" "$hubctl:hubctl"; do
  target=$package/usr/bin/${program#*:}
  install -m 0755 "${program%%:*}" "$target"
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "$target"
  bash "$root/host/tools/mark-installer-kind.sh" "$target" deb
done
install -m 0644 "$here/linux/halvane-hub.desktop" "$package/usr/share/applications/"
bash "$root/host/icons/make-linux-icons.sh" "$package/usr/share/icons/hicolor"
for page in halvane-hub.1 hubctl.1; do
  gzip -9n <"$here/linux/$page" >"$package/usr/share/man/man1/$page.gz"
done

# The dates come from the last commit, so one version builds the same package twice.
date=$(git -C "$root" log -1 --format=%cD 2>/dev/null || date -R)
year=$(date -d "$date" +%Y)
{
  printf 'halvane-hub (%s) unstable; urgency=medium\n\n  * Halvane Hub %s.\n\n' "$version" "$version"
  printf ' -- %s  %s\n' "$maintainer" "$(date -R -d "$date")"
} | gzip -9n >"$doc/changelog.gz"
{
  printf '%s\n' 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    'Upstream-Name: Halvane Hub' '' 'Files: *' "Copyright: $year Halvane" \
    'License: Halvane-Hub-EULA' ' Halvane Hub end-user licence agreement, as follows.' ' .'
  # The agreement's text as the format's continuation lines: blank lines become " .".
  sed -e 's/^$/./' -e 's/^/ /' "$root/EULA.txt"
} >"$doc/copyright"

# dpkg-shlibdeps reads the names of the libraries' packages; it wants a source tree around it.
mkdir -p "$stage/debian"
printf 'Source: halvane-hub\n\nPackage: halvane-hub\nArchitecture: any\n' >"$stage/debian/control"
depends=$(cd "$stage" && dpkg-shlibdeps -O -e halvane-hub/usr/bin/halvane-hub \
  -e halvane-hub/usr/bin/hubctl 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[[ -n $depends ]] || { echo "make-deb: dpkg-shlibdeps found no libraries" >&2; exit 1; }
size=$(du -sk --exclude=DEBIAN "$package" | cut -f1)
cat >"$package/DEBIAN/control" <<CONTROL
Package: halvane-hub
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $size
Depends: $depends, xdg-utils
Recommends: wine, gnome-keyring | kwalletmanager
Section: sound
Priority: optional
Description: install and update Halvane audio plug-ins
 Halvane Hub is the desktop software center for Halvane's audio plug-ins.
 Customers sign in through the browser, see the products their account owns
 and which of them are installed in the Wine prefix at which version, and
 install or update them. Each installer is downloaded over HTTPS and started
 through Wine only when its SHA-256 digest matches the signed release manifest.
CONTROL

(cd "$package" && find usr -type f -print0 | sort -z | xargs -0 md5sum >DEBIAN/md5sums)
chmod 0644 "$package/DEBIAN/md5sums"
# Every file dated as the commit: one version's package is the same bytes on every build.
find "$package" -exec touch -h -d "$date" {} +

mkdir -p "$out"
deb=$out/halvane-hub_${version}_${arch}.deb
SOURCE_DATE_EPOCH=$(date -d "$date" +%s) dpkg-deb --root-owner-group -Zxz --build "$package" "$deb.partial" >/dev/null
mv "$deb.partial" "$deb"
echo "$deb"
