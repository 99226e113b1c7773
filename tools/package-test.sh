#!/usr/bin/env bash
# The Debian package as a user meets it. Builds build/vantilo_<version>_amd64.deb
# (tools/package.sh, which fails on any lintian error or warning), installs it
# with apt so that its own Depends pull in what it needs (nothing it merely
# recommends), and as a throwaway ordinary user runs the installed programs: the
# preferences round trip in ~/.config/vantilo, a crop lands in
# ~/.cache/vantilo/temp, the desktop file and the AppStream metadata validate,
# bash completion works and the window comes up under Xvfb with its interface
# drawn. Then the package is purged and nothing of it may remain.
#
# Runs as root (./test does, on a fresh Debian 12) and prints "skipped" as
# anyone else. Whatever happens, the user, the package and the packages apt
# pulled in for it are removed on the way out; a run that was killed before
# it could clean up is cleaned up by the next one, from what it noted in
# $state.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $(id -u) -ne 0 ]]; then
  echo "package test skipped: not root (it installs the package with apt and adds a user)"
  exit 0
fi

package=vantilo
user=vantilo-package-test
identifier=com.pixvane.app
state=/var/tmp/vantilo-package-test
export DEBIAN_FRONTEND=noninteractive

failures=0
ok() { echo "ok: $*"; }
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# For a fault that leaves nothing worth checking after it.
stop() {
  echo "FAIL: $*" >&2
  exit 1
}

installed_packages() {
  dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package}\n' | awk '$1 ~ /^.i/ { print $2 }' | sort
}

package_present() {
  [[ $(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true) =~ ^(installed|half-installed|unpacked|half-configured|triggers-awaited|triggers-pending|config-files)$ ]]
}

# Undoes what $state says this script did: the user with its home and its
# processes, then the package and everything apt installed along with it.
restore() {
  [[ -d $state ]] || return 0
  if [[ -f $state/user ]] && id "$user" &>/dev/null; then
    local pid
    for pid in $(pgrep -u "$user" || true); do
      kill -KILL "$pid" 2>/dev/null || true
    done
    userdel --remove "$user" 2>/dev/null || userdel --remove --force "$user" || true
  fi
  if [[ -f $state/installed-before ]]; then
    local added
    if [[ -f $state/pulled-in ]]; then
      added=$(cat "$state/pulled-in")
    else
      added=$(comm -13 "$state/installed-before" <(installed_packages))
    fi
    # Only those still installed: apt does not know a purged local package.
    local still=()
    local name
    for name in $added; do
      if dpkg-query -W -f='${db:Status-Abbrev}' "$name" 2>/dev/null | grep -q '^.i'; then
        still+=("$name")
      fi
    done
    if ((${#still[@]})); then
      echo "Removing: ${still[*]}"
      apt-get purge -y -qq "${still[@]}" >/dev/null
    fi
  fi
  rm -rf "$state"
}

if [[ -d $state ]]; then
  echo "A package test that was stopped left changes behind; undoing them first."
  restore
fi
if package_present; then
  echo "package test skipped: $package is installed on this machine, and this test would remove it"
  exit 0
fi
if id "$user" &>/dev/null; then
  stop "a user named $user exists already; this test adds and removes a user of that name"
fi

tools/package.sh

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' build/CPackConfig.cmake)
deb=$PWD/build/${package}_${version}_amd64.deb
[[ -f $deb ]] || stop "$deb was not made"

trap restore EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir -p "$state"

# What the package holds, and which of its folders exist before it comes:
# after the purge its files must be gone, and so must the folders it made.
mapfile -t entries < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's#^\.##; s#/$##' | grep -v '^$')
existing_folders=()
for entry in "${entries[@]}"; do
  [[ -d $entry ]] && existing_folders+=("$entry")
done

installed_packages >"$state/installed-before"
echo "Installing $deb with apt"
apt-get install -y -qq --no-install-recommends "$deb" >/dev/null
comm -13 "$state/installed-before" <(installed_packages) >"$state/pulled-in"
echo "apt installed: $(tr '\n' ' ' <"$state/pulled-in")"
[[ $(dpkg-query -W -f='${db:Status-Abbrev}${Version}' "$package") == "ii ${version}" ]] ||
  stop "$package $version is not installed after apt-get install"
ok "installed $package $version"

# Every library the programs link must come from a package named in
# Depends; dpkg-shlibdeps computes them, this catches a library from outside
# Debian's packages or one the computation missed. vantilo-cli loads its
# codec libraries only when it first uses them, which dpkg-shlibdeps cannot
# see: the build lists their sonames (build/lazy/codecs_sonames.txt, absent
# when the CLI links them as usual), and they are checked the same way.
depends=$(dpkg-query -W -f='${Depends}' "$package" | tr ',|' '\n\n' | sed 's/([^)]*)//; s/:any//; s/ //g')
libraries=$(ldconfig -p)
lazy_sonames=build/lazy/codecs_sonames.txt
for program in /usr/bin/vantilo /usr/bin/vantilo-cli; do
  sonames=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  if [[ $program == /usr/bin/vantilo-cli && -f $lazy_sonames ]]; then
    sonames+=$'\n'$(cat "$lazy_sonames")
  fi
  for soname in $sonames; do
    library=$(awk -v name="$soname" '$1 == name && /x86-64/ && !found { print $NF; found = 1 }' <<<"$libraries")
    owner=
    if [[ -n $library ]]; then
      # dpkg knows a library by the path its package ships, which the merged
      # /usr may spell with or without /usr.
      for candidate in "$library" "$(readlink -f "$library")" "${library#/usr}" "/usr${library}"; do
        owner=$(dpkg-query -S "$candidate" 2>/dev/null | sed -n '1s/:.*//p' || true)
        [[ -n $owner ]] && break
      done
    fi
    if [[ -z $owner ]]; then
      fail "$program links $soname, which no Debian package provides"
    elif ! grep -qx "$owner" <<<"$depends"; then
      fail "$program links $soname from $owner, which is not in Depends"
    fi
  done
done
ok "every library the programs link or load comes from a package in Depends"

touch "$state/user"
useradd --create-home --shell /bin/bash "$user"
home=$(getent passwd "$user" | cut -d: -f6)
[[ -d $home ]] || stop "useradd made no home folder for $user"

# A clean environment, as a login would give: the programs decide where their
# data goes from HOME and the XDG variables alone.
as_user() {
  runuser -u "$user" -- env -i -C "$home" HOME="$home" USER="$user" LOGNAME="$user" SHELL=/bin/bash \
    PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 "$@"
}
json_field() {  # json_field FIELD < JSON
  /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)[sys.argv[1]])' "$1"
}

# The data folders of an installed program.
help=$(as_user vantilo-cli --help)
if grep -qxF "Data: $home/.config/vantilo (installed: XDG folders)" <<<"$help"; then
  ok "vantilo-cli --help names ~/.config/vantilo"
else
  fail "vantilo-cli --help does not name $home/.config/vantilo as installed: $(grep '^Data:' <<<"$help")"
fi

# The preferences round trip.
if saved=$(as_user vantilo-cli invoke save_config '{"config":{"theme":"dark","defaultQuality":70}}'); then
  config=$home/.config/vantilo/config.json
  if [[ -f $config && $(stat -c %U "$config") == "$user" ]] && grep -q '"dark"' "$config"; then
    ok "save_config wrote ~/.config/vantilo/config.json"
  else
    fail "save_config did not write the preferences to $config (reply $saved)"
  fi
  loaded=$(as_user vantilo-cli invoke load_config)
  if [[ $(json_field theme <<<"$loaded") == dark && $(json_field defaultQuality <<<"$loaded") == 70 ]]; then
    ok "load_config reads back what save_config wrote"
  else
    fail "load_config gave $loaded"
  fi
else
  fail "save_config failed: $saved"
fi

# A crop of the package's own icon lands in the working folder.
icon=/usr/share/icons/hicolor/64x64/apps/$identifier.png
if cropped=$(as_user vantilo-cli invoke crop_image "{\"sourcePath\":\"$icon\",\"x\":8,\"y\":8,\"width\":16,\"height\":16}"); then
  path=$(json_field path <<<"$cropped")
  if [[ $path == "$home/.cache/vantilo/temp/"* && -f $path && $(stat -c %U "$path") == "$user" ]]; then
    opened=$(as_user vantilo-cli invoke open_image "{\"path\":\"$path\"}")
    if [[ $(json_field width <<<"$opened")x$(json_field height <<<"$opened") == 16x16 ]]; then
      ok "crop_image wrote a 16 x 16 PNG under ~/.cache/vantilo/temp"
    else
      fail "the crop is not 16 x 16: $opened"
    fi
  else
    fail "crop_image wrote outside $home/.cache/vantilo/temp: $cropped"
  fi
else
  fail "crop_image failed: $cropped"
fi

# Every codec as installed: the icon converted to each output format and
# read back. vantilo-cli loads each codec library when it first uses it, so
# a library missing from the installation would show here and not at start.
codec_failures=()
for format in png jpeg webp gif bmp tiff; do
  if ! as_user vantilo-cli convert "$icon" --format "$format" --out "$home/codecs/$format" >/dev/null 2>&1; then
    codec_failures+=("$format (convert)")
    continue
  fi
  converted=$(find "$home/codecs/$format" -type f | head -n 1)
  opened=$(as_user vantilo-cli invoke open_image "{\"path\":\"$converted\"}" 2>&1) || true
  if [[ $(json_field width <<<"$opened" 2>/dev/null) != 64 ]]; then
    codec_failures+=("$format (open_image: $opened)")
  fi
done
if ((${#codec_failures[@]})); then
  fail "vantilo-cli could not write and read back: ${codec_failures[*]}"
else
  ok "vantilo-cli writes and reads every output format with the installed codec libraries"
fi

# XDG_CONFIG_HOME and XDG_CACHE_HOME move both folders.
if as_user env XDG_CONFIG_HOME="$home/elsewhere/config" XDG_CACHE_HOME="$home/elsewhere/cache" \
    sh -c 'vantilo-cli invoke save_config "{\"config\":{\"theme\":\"light\"}}" >/dev/null &&
           vantilo-cli invoke crop_image "$1" >/dev/null' sh \
    "{\"sourcePath\":\"$icon\",\"x\":0,\"y\":0,\"width\":4,\"height\":4}" &&
  [[ -f $home/elsewhere/config/vantilo/config.json ]] &&
  compgen -G "$home/elsewhere/cache/vantilo/temp/*.png" >/dev/null; then
  ok "XDG_CONFIG_HOME and XDG_CACHE_HOME are followed"
else
  fail "with XDG_CONFIG_HOME and XDG_CACHE_HOME set, the data did not go below them"
fi

if [[ -e /usr/bin/app_data ]]; then
  fail "the programs made /usr/bin/app_data"
fi

# The desktop integration files, as installed.
desktop_file=/usr/share/applications/$identifier.desktop
if report=$(as_user desktop-file-validate "$desktop_file" 2>&1) && ! grep -qE 'error|warning' <<<"$report"; then
  ok "desktop-file-validate $desktop_file${report:+ ($report)}"
else
  fail "desktop-file-validate $desktop_file: $report"
fi
metainfo=/usr/share/metainfo/$identifier.metainfo.xml
if report=$(as_user appstreamcli validate --no-net "$metainfo" 2>&1); then
  ok "appstreamcli validate $metainfo"
else
  fail "appstreamcli validate $metainfo: $report"
fi

# Bash completion, as bash-completion loads it.
completion=$(as_user bash -c 'source /usr/share/bash-completion/completions/vantilo-cli &&
  COMP_WORDS=(vantilo-cli invoke save_c) COMP_CWORD=2 && _vantilo_cli && echo "${COMPREPLY[*]}"')
if [[ $completion == save_config ]]; then
  ok "bash completion completes command names"
else
  fail "bash completion of \"vantilo-cli invoke save_c\" gave \"$completion\""
fi

# The window, started as the desktop file starts it, on a session bus of its
# own under Xvfb: it must show a window whose interface is drawn (many
# colours, not a blank page), in the dark theme that save_config stored in
# ~/.config/vantilo above, and still be running two seconds later.
# The screenshot is kept in build/artifacts/.
window_check='
/usr/bin/vantilo >"$HOME/window.log" 2>&1 &
pid=$!
drawn=
for attempt in $(seq 1 30); do
  sleep 1
  kill -0 "$pid" 2>/dev/null || break
  # "Vantilo": ("IDENTIFIER" ...)  WxH+X+Y  +ABSX+ABSY, the largest first.
  geometry=$(xwininfo -root -tree |
    sed -n "s/.*\"Vantilo\": (\"$IDENTIFIER\" .*  \([0-9]*x[0-9]*\)+[-0-9]*+[-0-9]*  \(+[-0-9]*+[-0-9]*\)$/\1\2/p" |
    sort -t x -k1,1nr | head -n 1)
  [[ -n $geometry ]] || continue
  if /usr/bin/python3 - "$geometry" "$HOME/window.png" "$HOME/window-brightness" <<"EOF"
import re, sys
from PIL import ImageGrab
w, h, x, y = map(int, re.match(r"(\d+)x(\d+)\+(\d+)\+(\d+)", sys.argv[1]).groups())
if w < 400 or h < 300:
    sys.exit(1)
window = ImageGrab.grab(bbox=(x, y, x + w, y + h), xdisplay=None).convert("RGB")
window.save(sys.argv[2])
colours = window.getcolors(w * h)
grey = window.convert("L")
with open(sys.argv[3], "w") as out:
    print(sum(grey.getdata()) // (w * h), file=out)
sys.exit(0 if len(colours) >= 50 else 1)
EOF
  then
    drawn=yes
    break
  fi
done
if [[ -z $drawn ]]; then
  echo "no window with a drawn interface within 30 seconds" >&2
  kill -TERM "$pid" 2>/dev/null; wait "$pid"
  exit 1
fi
sleep 2
if ! kill -0 "$pid" 2>/dev/null; then
  wait "$pid"
  echo "the window ended by itself, status $?" >&2
  exit 1
fi
kill -TERM "$pid"
wait "$pid"
status=$?
[[ $status -eq 143 ]] || { echo "the window ended with status $status on SIGTERM" >&2; exit 1; }
'
# In a subshell, so that the cleanup of an interrupted run still writes to
# this script's own output rather than the log.
if (as_user env GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 IDENTIFIER="$identifier" \
    timeout --kill-after=10 90 dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" bash -c "$window_check") \
    >"$state/window-check.log" 2>&1; then
  ok "the window starts from /usr/bin/vantilo and draws its interface"
  # The light theme's background is near white, the dark one's near black.
  brightness=$(cat "$home/window-brightness")
  if ((brightness < 100)); then
    ok "the window takes its preferences from ~/.config/vantilo (dark theme, mean grey $brightness)"
  else
    fail "the window is not in the dark theme saved in ~/.config/vantilo (mean grey $brightness)"
  fi
else
  fail "the window did not start properly:"
  cat "$state/window-check.log" "$home/window.log" >&2 || true
fi
mkdir -p build/artifacts
if [[ -f $home/window.png ]]; then
  cp "$home/window.png" build/artifacts/package-window.png
fi

# Removal: the package's files and the folders it made are gone, and the
# desktop caches that dpkg's triggers rebuild no longer name it.
echo "Purging $package"
apt-get purge -y -qq "$package" >/dev/null
if package_present; then
  fail "$package is still known to dpkg after the purge"
fi
left=()
for entry in "${entries[@]}"; do
  if [[ -e $entry || -L $entry ]]; then
    is_existing=
    for folder in "${existing_folders[@]}"; do
      [[ $folder == "$entry" ]] && is_existing=yes && break
    done
    [[ -n $is_existing && -d $entry ]] || left+=("$entry")
  fi
done
if [[ -e /usr/bin/app_data ]]; then
  left+=(/usr/bin/app_data)
fi
for cache in /usr/share/applications/mimeinfo.cache /usr/share/icons/hicolor/icon-theme.cache; do
  if [[ -f $cache ]] && grep -qaF "$identifier" "$cache"; then
    left+=("$cache (still names $identifier)")
  fi
done
if ((${#left[@]})); then
  fail "left behind after the purge: ${left[*]}"
else
  ok "the purge leaves nothing of the package behind"
fi

if ((failures)); then
  echo "package test: $failures check(s) failed" >&2
  exit 1
fi
echo "package test: passed"
