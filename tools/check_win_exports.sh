#!/usr/bin/env bash
# Checks the Windows DLLs and programs of one or more cross builds with
# `objdump` (-p; -f and -t for the 32-bit checks):
#  - Passbridge.dll, Logshift.dll, Fleetbridge.dll and Mailbridge.dll export
#    exactly the names of their module-definition files under exactly those
#    ordinals (the gaps stay gaps), and no other entry (Mailbridge.dll shows
#    none of the RP1210 functions linked into it);
#  - no export of any DLL carries a decorated name (a leading underscore or an
#    "@N" stdcall suffix);
#  - every DLL and program imports system DLLs only (everything else is linked
#    statically);
#  - in a 32-bit build every export of Passbridge.dll and Fleetbridge.dll is
#    defined with __stdcall in the static library the DLL is linked from (its
#    symbol is _Name@N, which the module-definition file undecorates);
#  - every export of Mailbridge.dll takes the number of arguments of the
#    table of mailbox_arguments below: its prototype in mailbox/Mailbridge.h has
#    that many parameters, and in a 32-bit build its __stdcall definition in
#    the wrapper's static library pops 4 bytes per argument (_Name@N, N = 4 *
#    count: every argument is at most pointer-sized);
#  - a 32-bit Fleetbridge.dll does not carry the trace line that announces a
#    64-bit DLL.
# Usage: tools/check_win_exports.sh [build-folder ...]
# (default: build-win64 build-win32). Exits non-zero on the first build that
# fails a check, after reporting every finding of it.
set -euo pipefail
cd "$(dirname "$0")/.."

objdump_tool=${OBJDUMP:-objdump}
command -v "$objdump_tool" >/dev/null || { echo "check_win_exports: $objdump_tool not found" >&2; exit 2; }

# The DLLs a Windows installation brings along; the C runtime may be the old
# msvcrt or the universal one (api-ms-win-crt-*).
system_dlls='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|ws2_32|iphlpapi|winmm|setupapi|msvcrt|ucrtbase|ntdll|rpcrt4|bcrypt|shlwapi|version|api-ms-win-[a-z0-9-]+)\.dll$'

# "name ordinal" lines of a module-definition file's EXPORTS section.
def_exports() {
  awk '
    /^[[:space:]]*;/ { next }
    /^[[:space:]]*EXPORTS/ { inside = 1; next }
    inside && NF >= 2 && $2 ~ /^@[0-9]+$/ { print $1, substr($2, 2) }
  ' "$1" | sort
}

# "name ordinal" lines of a built DLL's export table. objdump lists the name
# table with ordinals less the ordinal base; the address table with the
# real ones, which confirms the reading.
dll_exports() {
  "$objdump_tool" -p "$1" | awk '
    /^Export Address Table -- Ordinal Base/ { base = $NF; in_eat = 1; next }
    in_eat && /\+base\[/ { match($0, /\+base\[ *[0-9]+\]/); o = substr($0, RSTART + 6, RLENGTH - 7); gsub(/ /, "", o); eat[o + 0] = 1; next }
    /^\[Ordinal\/Name Pointer\] Table/ { in_eat = 0; in_names = 1; next }
    in_names && /^\t\[ *[0-9]+\] / { match($0, /\[ *[0-9]+\]/); i = substr($0, RSTART + 1, RLENGTH - 2); gsub(/ /, "", i); names[$NF] = i + 0; next }
    in_names && !/^\t/ { in_names = 0 }
    END {
      biased = 1
      for (n in names) if (!((names[n] + base) in eat)) biased = 0
      for (n in names) print n, (biased ? names[n] + base : names[n])
    }
  ' | sort
}

dll_imports() {
  "$objdump_tool" -p "$1" | awk '/^[[:space:]]*DLL Name:/ { print $3 }' | sort -u
}

failures=0
fail() {
  echo "  FAIL: $*"
  failures=$((failures + 1))
}

check_imports() {
  local file=$1 dll
  while read -r dll; do
    [ -z "$dll" ] && continue
    # No pipe into grep -q here: under pipefail its early exit can fail the echo.
    if ! [[ ${dll,,} =~ $system_dlls ]]; then
      fail "$(basename "$file") imports $dll, which is not a system DLL"
    fi
  done < <(dll_imports "$file")
}

check_undecorated() {
  local file=$1 name ordinal
  while read -r name ordinal; do
    [ -z "$name" ] && continue
    case "$name" in
      _* | *@*) fail "$(basename "$file") exports the decorated name $name (ordinal $ordinal)" ;;
    esac
  done < <(dll_exports "$file")
}

check_ordinals() {
  local file=$1 def=$2 diffs
  if ! diffs=$(diff <(def_exports "$def") <(dll_exports "$file")); then
    fail "$(basename "$file") does not export what $(basename "$def") gives (< expected, > built):"
    echo "$diffs" | grep '^[<>]' | sed 's/^/        /'
  fi
}

# True when the module is a 32-bit (PE32) image.
is_pe32() {
  local header
  header=$("$objdump_tool" -f "$1")
  grep -q 'file format pei-i386' <<<"$header"
}

check_no_64bit_claim() {
  local file=$1
  if is_pe32 "$file" && grep -aq 'This is a 64-bit DLL\.' "$file"; then
    fail "$(basename "$file") is a 32-bit DLL but holds the trace line \"This is a 64-bit DLL.\""
  fi
}

# Fails each name of the module-definition file that the static library does
# not define as a __stdcall function (an external symbol _Name@N in a section).
check_stdcall() {
  local file=$1 def=$2 archive=$3 name ordinal
  is_pe32 "$file" || return 0
  if [ -z "$archive" ]; then
    fail "$(basename "$file"): its static library is not in the build folder"
    return
  fi
  local defined
  defined=$("$objdump_tool" -t "$archive" | awk '/\(scl +2\)/ && $0 !~ /\(sec +0\)/ { print $NF }' | sort -u)
  while read -r name ordinal; do
    [ -z "$name" ] && continue
    if ! grep -Eq "^_${name}@[0-9]+$" <<<"$defined"; then
      fail "$(basename "$archive") defines $name (ordinal $ordinal) without __stdcall"
    fi
  done < <(def_exports "$def")
}

# The mailbox exports and their numbers of arguments, as the interface
# defines them; held here as data so that a wrong header and a wrong
# definition are both caught.
mailbox_arguments() {
  cat <<'EOF'
CheckDataLink 2
ClearArea 2
ConfigureProtocol 3
ConfigureTransportProtocol 2
DisableDataLink 2
EnableTimerInterrupt 2
FInit 2
GetCANBusLoad 2
GetCANErrorCounters 5
GetConnectStatus 2
GetSerialNumber 2
GoToLoader 0
InitCommLink 2
InitKVX 2
InitDataLink 2
InitDataLinkExt 2
InitDisplay 2
InitPCCard 2
InitTCP_IP 2
InitTCP_IPListen 2
InitUSBLink 2
LoadKVXBuffer 4
LoadMailBox 2
LoadMailBoxExt 2
LoadTimer 2
PauseTimer 0
ReadArea 3
ReadCRP 2
ReadKVXBuffer 4
ReadKVXChecksum 2
ReadDataLink 3
ReadVoltage 4
ReceiveMailBox 2
ReceiveMailBoxExt 2
RequestTimerValue 2
ResetKVX 2
RestoreCommLink 0
RestoreKVX 0
RestoreDataLink 2
RestorePCCard 0
RestoreTCP_IP 0
RestoreUSBLink 0
ResumeTimer 0
SendBuffer 2
SetBaudRate 2
SetDecodeCallback 2
SetINIFile 1
StoreDataLink 2
SuspendTimerInterrupt 0
TransmitMailBox 2
TransmitMailBoxAsync 2
TransmitMailBoxAsyncExt 2
TransmitMailBoxExt 2
UnloadMailBox 2
UnloadMailBoxExt 2
UpdateReceiveMailBox 3
UpdateReceiveMailBoxAsync 3
UpdateReceiveMailBoxAsyncExt 3
UpdateReceiveMailBoxExt 3
UpdateTransMailBoxData 2
UpdateTransMailBoxDataAsync 2
UpdateTransmitMailBox 3
UpdateTransmitMailBoxAsync 3
UpdateTransmitMailBoxAsyncExt 3
UpdateTransmitMailBoxExt 3
WriteArea 3
WriteDisplay 2
EOF
}

# "name count" lines of the exported prototypes of an application header:
# every declaration from KVX_EXPORT to its ";", comments dropped; "(void)"
# and "()" count as no argument.
header_arguments() {
  sed 's://.*$::' "$1" | tr '\n' ' ' | tr ';' '\n' | awk '
    /KVX_EXPORT/ && /KVX_API/ {
      decl = substr($0, index($0, "KVX_API") + 7)
      open = index(decl, "(")
      name = substr(decl, 1, open - 1); gsub(/[[:space:]]/, "", name)
      args = substr(decl, open + 1); sub(/\)[^)]*$/, "", args)
      gsub(/^[[:space:]]+|[[:space:]]+$/, "", args)
      count = (args == "" || args == "void") ? 0 : split(args, parts, ",")
      print name, count
    }
  ' | sort
}

# The table, the module-definition file and the header agree: every export
# has its number of arguments in the table, and the header declares it with
# that many.
check_mailbox_prototypes() {
  local def=$1 header=$2 diffs
  if ! diffs=$(diff <(def_exports "$def" | awk '{ print $1 }') <(mailbox_arguments | awk '{ print $1 }' | sort)); then
    fail "the argument table of this script and $(basename "$def") name different exports (< .def, > table):"
    echo "$diffs" | grep '^[<>]' | sed 's/^/        /'
  fi
  if ! diffs=$(diff <(mailbox_arguments | sort) <(header_arguments "$header")); then
    fail "$(basename "$header") declares exports with other argument counts than the table (< table, > header):"
    echo "$diffs" | grep '^[<>]' | sed 's/^/        /'
  fi
}

# In a 32-bit build: each mailbox export is defined in the wrapper's static
# library as _Name@N with N = 4 * its argument count.
check_argument_bytes() {
  local file=$1 archive=$2 name count
  is_pe32 "$file" || return 0
  if [ -z "$archive" ]; then
    fail "$(basename "$file"): the wrapper's static library is not in the build folder"
    return
  fi
  local defined symbol
  defined=$("$objdump_tool" -t "$archive" | awk '/\(scl +2\)/ && $0 !~ /\(sec +0\)/ { print $NF }' | sort -u)
  while read -r name count; do
    symbol=$(grep -E "^_${name}@[0-9]+$" <<<"$defined" || true)
    if [ -z "$symbol" ]; then
      fail "$(basename "$archive") defines $name without __stdcall"
    elif [ "$symbol" != "_${name}@$((4 * count))" ]; then
      fail "$(basename "$archive") defines $symbol, not _${name}@$((4 * count)) ($count arguments of 4 bytes)"
    fi
  done < <(mailbox_arguments)
}

find_one() {
  find "$1" -name "$2" -type f -not -path '*/CMakeFiles/*' | head -n 1
}

builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=(build-win64 build-win32)
status=0
for build in "${builds[@]}"; do
  failures=0
  echo "== $build"
  if [ ! -d "$build" ]; then
    echo "  FAIL: no such build folder"
    status=1
    continue
  fi
  passbridge=$(find_one "$build" Passbridge.dll)
  logshift=$(find_one "$build" Logshift.dll)
  fleetbridge=$(find_one "$build" Fleetbridge.dll)
  mailbridge=$(find_one "$build" Mailbridge.dll)
  router=$(find_one "$build" XRB_Router_Thread.dll)
  routehost=$(find_one "$build" Routehost.exe)
  for pair in "Passbridge.dll:$passbridge" "Logshift.dll:$logshift" "Fleetbridge.dll:$fleetbridge" \
    "Mailbridge.dll:$mailbridge" \
    "XRB_Router_Thread.dll:$router" "Routehost.exe:$routehost"; do
    [ -n "${pair#*:}" ] || fail "${pair%%:*} not found under $build"
  done
  [ -n "$passbridge" ] && check_ordinals "$passbridge" j2534/Passbridge.def
  [ -n "$logshift" ] && check_ordinals "$logshift" logshift/Logshift.def
  [ -n "$fleetbridge" ] && check_ordinals "$fleetbridge" rp1210/Fleetbridge.def
  [ -n "$mailbridge" ] && check_ordinals "$mailbridge" mailbox/Mailbridge.def
  [ -n "$fleetbridge" ] && check_no_64bit_claim "$fleetbridge"
  check_mailbox_prototypes mailbox/Mailbridge.def mailbox/Mailbridge.h
  [ -n "$mailbridge" ] && check_argument_bytes "$mailbridge" "$(find_one "$build" libmb_wrapper.a)"
  [ -n "$passbridge" ] && check_stdcall "$passbridge" j2534/Passbridge.def "$(find_one "$build" libpb_core.a)"
  [ -n "$fleetbridge" ] && check_stdcall "$fleetbridge" rp1210/Fleetbridge.def "$(find_one "$build" libfb_core.a)"
  for file in "$passbridge" "$logshift" "$fleetbridge" "$mailbridge" "$router"; do
    [ -n "$file" ] && check_undecorated "$file"
  done
  for file in "$passbridge" "$logshift" "$fleetbridge" "$mailbridge" "$router" "$routehost"; do
    [ -n "$file" ] && check_imports "$file"
  done
  if [ "$failures" -eq 0 ]; then
    echo "  ok: ordinals with their gaps, undecorated names, __stdcall exports and their argument bytes, system imports only"
  else
    status=1
  fi
done
exit $status
