#!/usr/bin/env bash
# The removal of scratch directories where what a test puts in them takes
# root: bind mounts it leaves, or makes while its directory is removed, and
# a locked directory where /proc is not mounted (the transcripts in
# as_root/). They run under the given cresk in a mount namespace of their
# own, so that no mount they make outlives them or reaches another process;
# skipped (status 77) where that cannot be had.
# Usage: removal_as_root_test.sh <cresk>
set -euo pipefail
cresk=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
if [ "$(id -u)" -ne 0 ]; then echo "skipped: not root"; exit 77; fi
if ! unshare --mount --propagation private true 2>/dev/null; then
  echo "skipped: no mount namespace of its own (unshare --mount)"
  exit 77
fi
for tool in setsid setpriv; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done

# The transcripts' scratch directories, and theirs, go to a folder of this
# run's own, and so does the directory of the one that runs as nobody.
dir=$(mktemp -d)
trap 'chmod -R u+rwx "$dir"; rm -rf "$dir"' EXIT
mkdir "$dir/tmp" "$dir/nobody"
chmod 755 "$dir"
chown 65534:65534 "$dir/nobody"
TMPDIR=$dir/tmp NOBODY_DIR=$dir/nobody unshare --mount --propagation private \
  "$cresk" test --timeout 60s --path "$(dirname "$cresk")" "$here/as_root"
