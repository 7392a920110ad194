#!/usr/bin/env bash
# Fails when a source file includes a folder of src/ above its own layer.
# The layers, lowest first; a folder may include itself and those before it.
set -euo pipefail
layers=(util db http session models storage templates web auth handlers app)

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
declare -A rank
for i in "${!layers[@]}"; do rank[${layers[$i]}]=$i; done

status=0
while IFS= read -r file; do
    rel="${file#"$root"/src/}"
    folder="${rel%%/*}"
    if [[ "$rel" == main.cpp ]]; then continue; fi  # the entry sits on top of everything
    if [[ -z "${rank[$folder]+x}" ]]; then
        echo "$rel: folder '$folder' is not in the layer list of scripts/check_layers.sh"
        status=1
        continue
    fi
    while IFS=: read -r line target; do
        included="${target%%/*}"
        [[ -z "${rank[$included]+x}" ]] && continue  # not one of ours
        if ((rank[$included] > rank[$folder])); then
            echo "$rel:$line: includes \"$target\" from layer '$included', above '$folder'"
            status=1
        fi
    done < <(grep -no '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*"' "$file" |
             sed -E 's/^([0-9]+):.*"([^"]*)"/\1:\2/')
done < <(find "$root/src" -name '*.cpp' -o -name '*.hpp' | sort)
if ((status == 0)); then echo "layers: every include points downward (${layers[*]})"; fi
exit $status
