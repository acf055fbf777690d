#!/usr/bin/env bash
# The folders of src/ form floors, lowest first; a file may include from its own floor and
# the floors below it, never from above. So the OS interfaces (platform) sit below the core
# and the app that use them, and the backends that implement them sit above.
# Prints each include that runs upward and fails when there is one.
set -uo pipefail
src=${1:-"$(dirname "$0")/../src"}

floors=(
  "util"
  "platform"
  "api"
  "state"
  "activity capture queue"
  "tracker"
  "screens updater"
  "statusitem"
  "app"
  "backend/linux backend/fake"
  "main"
)

declare -A floor_of
for i in "${!floors[@]}"; do
  for folder in ${floors[$i]}; do floor_of[$folder]=$i; done
done

folder_of() {  # the floor's folder that holds a path relative to src/, or nothing
  local path=$1 folder
  for folder in "${!floor_of[@]}"; do
    [[ $path == "$folder"/* ]] && { echo "$folder"; return; }
  done
}

bad=0
while IFS= read -r -d '' file; do
  rel=${file#"$src"/}
  from=$(folder_of "$rel")
  if [ -z "$from" ]; then
    echo "$rel: in no floor"
    bad=1
    continue
  fi
  while IFS= read -r inc; do
    to=$(folder_of "$inc")
    [ -z "$to" ] && continue  # generated headers (build_config.h) and the like
    if (( floor_of[$to] > floor_of[$from] )); then
      echo "$rel includes $inc: $to is above $from"
      bad=1
    fi
  done < <(sed -n -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]+"([^"]+)".*/\1/p' "$file")
done < <(find "$src" \( -name '*.h' -o -name '*.cpp' \) -not -path '*/protocols/*' -print0)
exit "$bad"
