#!/usr/bin/env bash
# The Hub's own MSI package or NSIS setup, in a Wine prefix of the test's own: it installs the
# programs into Program Files\Halvane Hub with a Start-menu shortcut, the installed hubctl.exe
# answers, the installed halvane-hub.exe carries its package's installer kind, and uninstalling
# removes it all. An MSI rebuilt at the same version replaces the installed one instead of
# standing beside it. A newer package also replaces the installed one and, asked as the Hub's
# own update asks, starts the Hub again (argv_recorder stands in for the newer Hub). Both
# packages start it through hubctl, as the desktop's user with the Hub's arguments unchanged, and
# without a desktop shell start nothing (the setup says so). Wine runs every process elevated,
# and its shell's token too, so hubctl refuses the token road here: what starts the Hub is the
# road through Explorer's desktop view, which Wine's explorer offers.
# Usage: installers_test.sh WINE PACKAGE msi|nsis ARGV_RECORDER DESKTOP_SHELL_STAND_IN
set -uo pipefail
wine=$1 package=$2 kind=$3 recorder=$4 desktop_shell=$5
version=0.1.9
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine_steps.sh"
# Variants of the package, built as the build builds it, without the maker's bootstrapper or
# certificate.
make_package() {
  env -u HUB_WEBVIEW2_BOOTSTRAPPER -u HUB_SIGNING_PFX bash "$here/../../packaging/make-package.sh" "$@"
}
export WINEPREFIX
WINEPREFIX=$(mktemp -d /tmp/hub-installer-XXXXXX)
work=$(mktemp -d)
cleanup() {
  wineserver -k 2>/dev/null
  rm -rf "$WINEPREFIX" "$work"
}
trap cleanup EXIT
folder="$WINEPREFIX/drive_c/Program Files/Halvane Hub"
failed=0
fail() {
  echo "FAILED ($kind): $*"
  failed=1
}
# Runs a Windows program to its end and the end of all it started (an NSIS uninstaller goes on
# in a copy of itself).
run() { wine_step "$@" >>"$work/wine.log" 2>&1; }
# msiexec with a log of its own, shown when the test fails.
msi_runs=0
msi() {
  ((++msi_runs))
  run msiexec "$@" /l*v "$(windows_path "$work/msiexec-$msi_runs.log")"
}
shortcut() { find "$WINEPREFIX/drive_c" -name 'Halvane Hub.lnk' | head -n1; }
marker() { LC_ALL=C grep -aoE 'HALVANE-HUB-INSTALLER-KIND:[a-z]*' "$1" | head -n1 | cut -d: -f2; }
uninstall_entries() {
  wine_step reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s \
    2>>"$work/wine.log" | tr -d '\r'
}

wineboot -i >/dev/null 2>&1
wineserver -w
case $kind in
  msi) msi /i "$(windows_path "$package")" /qn || fail "msiexec /i ended with status $?" ;;
  nsis) run "$package" /S || fail "the setup with /S ended with status $?" ;;
esac

for file in halvane-hub.exe hubctl.exe WebView2Loader.dll; do
  [[ -f $folder/$file ]] || fail "$file is not in Program Files\\Halvane Hub"
done
[[ -n $(shortcut) ]] || fail "no Start-menu shortcut"
answer=$(wine_step 'C:\Program Files\Halvane Hub\hubctl.exe' invoke get_app_version 2>/dev/null |
  tr -d '\r')
[[ $answer == "\"$version\"" ]] || fail "installed hubctl.exe answered get_app_version with '$answer'"
[[ -f $folder/halvane-hub.exe && $(marker "$folder/halvane-hub.exe") == "$kind" ]] ||
  fail "installed halvane-hub.exe is marked '$(marker "$folder/halvane-hub.exe" 2>/dev/null)'"

hubs_registered() { uninstall_entries | grep -cE 'DisplayName +REG_SZ +Halvane Hub$'; }

# 0.2.0 of the same package, whose program records how it was started, installed with the
# Hub's own update command line in quiet mode (a batch file keeps its quoting as written).
cp -r "$(dirname "$package")/stage-$kind" "$work/newer"
cp "$recorder" "$work/newer/halvane-hub.exe"
# The Hub's own arguments, each quoted as its update quotes them.
hub_arguments=('C:\Hub Data\' 'say "hi"' '' 'a\"b' '--page=/library' 'two words')
quoted='"C:\Hub Data\\" "say \"hi\"" "" "a\\\"b" --page=/library "two words"'
case $kind in
  msi)
    newer=$work/newer.msi
    make_package msi "$work/newer" 0.2.0 "$newer"
    # Wine's msiexec takes every quote out of a property's value (Windows keeps a doubled one),
    # so here the arguments need none.
    hub_arguments=('--page=/library' 'C:\Hub\Data\' '--flag')
    quoted='--page=/library C:\Hub\Data\ --flag'
    # A property's value in quotes, each quote in it doubled.
    printf 'msiexec /i "%s" /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="%s"\r\n' \
      "$(windows_path "$newer")" "${quoted//\"/\"\"}" >"$work/update.bat"
    ;;
  nsis)
    newer=$work/newer-setup.exe
    make_package nsis "$work/newer" 0.2.0 "$newer"
    # The whole starts and ends with a quote, and holds escaped quotes, an empty argument and a
    # "/".
    printf '"%s" /S /R /UPDATE /ARGS %s\r\n' "$(windows_path "$newer")" "$quoted" >"$work/update.bat"
    ;;
esac
[[ -f $newer ]] || fail "the newer package could not be built"
export HUB_ARGV_RECORD
HUB_ARGV_RECORD=$(windows_path "$work/started.txt")
update() { "$wine" cmd /c "$(windows_path "$work/update.bat")" >"$work/update.txt" 2>>"$work/wine.log"; }
started_with() { tr -d '\r' <"$work/started.txt" | tail -n +2; }

# Wine's desktop has no shell window: the package runs elevated (as every Wine process does) and
# has no one else to start the Hub as, so it starts nothing (and the setup says so).
update || fail "installing the newer package without a desktop shell failed"
wineserver -w
[[ ! -e $work/started.txt ]] || fail "without a desktop shell the package started the Hub"
if [[ $kind == nsis ]]; then
  said=$(tr -d '\r' <"$work/update.txt")
  [[ $said == *"Halvane Hub was updated but not started: this session has no desktop shell"* ]] ||
    fail "without a desktop shell the setup said: '$said'"
fi
# With a shell (a stand-in), once more over the installed newer version.
"$wine" "$desktop_shell" "$(windows_path "$work/shell-ready.txt")" >>"$work/wine.log" 2>&1 &
shell_pid=$!
until [[ -f $work/shell-ready.txt ]]; do
  kill -0 "$shell_pid" 2>/dev/null || break
  sleep 0.1
done
[[ -f $work/shell-ready.txt ]] || fail "the stand-in desktop shell did not start"
# The running shell keeps the prefix's server up, so these start Wine without waiting on it
# first. The MSI starts hubctl without waiting for it: the record is waited for, 60 s at most.
update || fail "installing the newer package failed"
for ((i = 0; i < 600; i++)); do
  [[ -f $work/started.txt ]] && break
  sleep 0.1
done
run taskkill /f /im "$(basename "$desktop_shell")"
if [[ ! -f $work/started.txt ]]; then
  fail "the newer package did not start the Hub again: $(tr -d '\r' <"$work/update.txt")"
else
  mapfile -t got < <(started_with)
  [[ ${got[*]@Q} == "${hub_arguments[*]@Q}" ]] ||
    fail "the Hub was started again with ${got[*]@Q}, not ${hub_arguments[*]@Q}"
  # In its own folder, not in that of whatever started it.
  cwd=$(tr -d '\r' <"$work/started.txt.cwd")
  [[ ${cwd,,} == 'c:\program files\halvane hub' ]] || fail "the Hub was started in '$cwd'"
fi
entries=$(uninstall_entries)
hubs=$(hubs_registered)
[[ $hubs == 1 ]] || fail "after the newer package, $hubs Halvane Hubs are registered"
grep -qE 'DisplayVersion +REG_SZ +0\.2\.0$' <<<"$entries" &&
  ! grep -qE 'DisplayVersion +REG_SZ +0\.1\.9$' <<<"$entries" ||
  fail "the newer version did not replace $version"

case $kind in
  msi) msi /x "$(windows_path "$newer")" /qn || fail "msiexec /x ended with status $?" ;;
  nsis) run 'C:\Program Files\Halvane Hub\uninstall.exe' /S || fail "the uninstaller ended with status $?" ;;
esac

[[ ! -e $folder ]] || fail "uninstalling left $(ls "$folder" | tr '\n' ' ')in Program Files\\Halvane Hub"
[[ -z $(shortcut) ]] || fail "uninstalling left the Start-menu shortcut"

# Every build of an MSI has a new product code; the same version must still count as the same
# Hub. On a fresh install: Wine, unlike Windows, forgets the upgrade code that two products
# share when an upgrade removes the older one, so after the update above it would find nothing.
if [[ $kind == msi ]]; then
  rebuilt=$work/rebuilt.msi
  cp -r "$(dirname "$package")/stage-msi" "$work/rebuilt"
  make_package msi "$work/rebuilt" "$version" "$rebuilt" || fail "the MSI could not be rebuilt"
  msi /i "$(windows_path "$package")" /qn || fail "msiexec /i ended with status $?"
  msi /i "$(windows_path "$rebuilt")" /qn || fail "the rebuilt MSI ended with status $?"
  hubs=$(hubs_registered)
  [[ $hubs == 1 ]] || fail "after the same version rebuilt, $hubs Halvane Hubs are registered"
  msi /x "$(windows_path "$rebuilt")" /qn || fail "msiexec /x of the rebuilt MSI ended with status $?"
  [[ ! -e $folder ]] || fail "uninstalling the rebuilt MSI left $(ls "$folder" | tr '\n' ' ')"
fi

if ((failed)); then
  cat "$work/wine.log"
  for log in "$work"/msiexec-*.log; do
    echo "--- ${log##*/}: actions that did not end well, and errors"
    tr -d '\r' <"$log" | grep -E 'Return value [^1]|[Ee]rror'
  done
  exit 1
fi
echo "installers ($kind): installed, answered $answer, marked $kind, uninstalled"
