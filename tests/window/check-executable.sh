#!/usr/bin/env bash
# Checks what the built program imports and which resources it carries:
#   check-executable.sh PROGRAM.exe PUBLIC_KEY.pem
set -euo pipefail
program=$1
key=$2
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

headers=$(x86_64-w64-mingw32-objdump -p "$program")
grep -q $'^Subsystem\t\t00000002' <<<"$headers" || fail "not a GUI program"

# Only DLLs that every Windows installation has: the program is one file.
system_dlls=" advapi32.dll bcrypt.dll comctl32.dll crypt32.dll gdi32.dll kernel32.dll msvcrt.dll ntdll.dll
  ole32.dll oleaut32.dll shell32.dll shlwapi.dll ucrtbase.dll urlmon.dll user32.dll winhttp.dll ws2_32.dll "
imports=$(sed -n 's/^\tDLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z')
[ -n "$imports" ] || fail "no import table found"
for dll in $imports; do
  case "$dll" in
    api-ms-win-*) ;;
    *) [[ "$system_dlls" == *" $dll "* ]] || fail "imports $dll, which is not a system DLL" ;;
  esac
done

# None of these is a known DLL, so none may be a load-time import: those are
# resolved before the program's first line, by the plain search path, which
# starts in the program's own folder. The installer's DLLs load at their first use, on
# the background thread, and comctl32 when the window starts, both after the
# program has limited the search to System32: they are named in the image's
# delay-import data, not in its import table.
for dll in comctl32.dll winhttp.dll bcrypt.dll crypt32.dll urlmon.dll oleaut32.dll; do
  [[ " $(tr '\n' ' ' <<<"$imports") " != *" $dll "* ]] || fail "$dll is a load-time import"
  grep -aqiF -- "$dll" "$program" || fail "$dll is named nowhere in the image"
done

resources=$(wrestool -l "$program")
count() { grep -c -- "$1" <<<"$resources" || true; }
[ "$(count '^--type=14 ')" -eq 1 ] || fail "expected one icon group"
[ "$(count '^--type=3 ')" -eq 7 ] || fail "expected seven icon images"
[ "$(count '^--type=16 ')" -eq 1 ] || fail "expected one version block"
[ "$(count '^--type=24 --name=1 ')" -eq 1 ] || fail "expected the application manifest as resource 1"

# The icon group names all seven images, 16 to 256 pixels.
icon=$(mktemp)
trap 'rm -f "$icon"' EXIT
wrestool -x --raw --type=14 "$program" >"$icon" 2>/dev/null || true
[ "$(od -An -tu2 -j4 -N2 "$icon" | tr -d ' ')" = 7 ] || fail "the icon group does not hold seven images"
group_sizes=$(od -An -v -tu1 -j6 -N98 -w14 "$icon" | awk '{ print ($1 == 0 ? 256 : $1) }' | sort -n | tr '\n' ' ')
[ "$group_sizes" = "16 20 24 32 40 48 256 " ] || fail "icon group sizes: $group_sizes"

manifest=$(wrestool -x --raw --type=24 --name=1 "$program")
grep -q 'requestedExecutionLevel level="asInvoker"' <<<"$manifest" || fail "the manifest does not request asInvoker"
grep -qi 'dpiAware' <<<"$manifest" && fail "the manifest declares DPI awareness"
grep -qi 'Common-Controls' <<<"$manifest" && fail "the manifest asks for common controls 6"

version=$(wrestool -x --raw --type=16 "$program" | iconv -f UTF-16LE -t UTF-8 2>/dev/null | tr -d '\0' || true)
expected_version=$(sed -n 's/^#define KORVANE_VERSION_TEXT "\(.*\)"$/\1/p' "$(dirname "$program")/generated/BuildSettings.h")
grep -q "FileVersion.*$expected_version" <<<"$version" || fail "the version block lacks FileVersion $expected_version"

# The built-in key, found by name as the installer looks for it.
cmp -s <(wrestool -x --raw --type=10 --name=PUBLIC.PEM "$program") "$key" || fail "the public.pem resource differs from $key"

[ "$failures" -eq 0 ] || exit 1
echo "imports:" $imports
echo "resources: one icon group of seven images ($group_sizes), version $expected_version, manifest, public.pem"
