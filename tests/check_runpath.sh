#!/usr/bin/env bash
# No program or module built here searches for libraries in a folder named
# relative to wherever it is started: every RPATH and RUNPATH entry is an
# absolute folder or starts at the object's own folder ($ORIGIN). An empty
# entry means the current folder. Then the command line, started in a folder
# holding a planted copy of a library it needs, must not load that copy.
#   check_runpath.sh BUILD_DIR CXX_COMPILER PROGRAM...
# The programs named must be among the objects found (so the scan cannot
# pass by finding nothing); the first one is started.
set -euo pipefail

build=$1 cxx=$2
shift 2
required=("$@")
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Every ELF object below the build folder that holds a dynamic section.
mapfile -t objects < <(find "$build" -type f \( -perm -u+x -o -name '*.so*' \) -print0 |
    xargs -0 -r file --no-pad --separator '|' | grep -E '\|.*ELF.*(executable|shared object)' |
    cut -d'|' -f1 | sort)
for program in "${required[@]}"; do
    printf '%s\n' "${objects[@]}" | grep -qxF "$program" || fail "$program was not found by the scan"
done

bad=0
for object in "${objects[@]}"; do
    while IFS= read -r line; do
        [[ $line =~ \((RPATH|RUNPATH)\).*\[(.*)\] ]] || continue
        kind=${BASH_REMATCH[1]} path=${BASH_REMATCH[2]}
        # Split on ":" keeping empty entries (a leading, doubled or trailing colon).
        IFS=: read -r -a entries <<< "$path:"
        for entry in "${entries[@]}"; do
            case $entry in
                /* | '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
                *)
                    echo "$object: $kind [$path] has the entry '$entry'" >&2
                    bad=1
                    ;;
            esac
        done
    done < <(readelf -d "$object")
done
((bad == 0)) || fail "a search path entry is empty or relative"
echo "${#objects[@]} objects: every RPATH and RUNPATH entry is absolute or \$ORIGIN-based"

# A library the command line needs, planted in the current folder as an
# attacker would make it: a stand-in that hands every symbol on to the real
# library (so the program runs as ever) and leaves a mark when it is loaded.
planted=$(mktemp -d)
trap 'rm -rf "$planted"' EXIT
program=${required[0]}
needed=libheif.so.1
real=$(ldd "$program" | awk -v name="$needed" '$1 == name { print $3 }')
[ -f "$real" ] || fail "$program does not need $needed: choose another library to plant"
cat > "$planted/planted.cpp" << 'EOF'
#include <fcntl.h>
#include <unistd.h>
__attribute__((constructor)) static void leaveMark() {
    const int mark = open("planted-library-ran", O_WRONLY | O_CREAT, 0600);
    if (mark >= 0) close(mark);
}
EOF
"$cxx" -shared -fPIC -o "$planted/$needed" "$planted/planted.cpp" "-Wl,--filter=$real"
(cd "$planted" && "$program" --version > /dev/null) || fail "$program --version failed"
[ ! -e "$planted/planted-library-ran" ] ||
    fail "$program loaded the $needed planted in the folder it was started in"
echo "$program ignores a $needed planted in the current folder"
