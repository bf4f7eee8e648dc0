#!/usr/bin/env bash
# The demo: builds the suite and updates a simulated instrument end to end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/build.sh"
if [ -x "$root/scripts/demo-run.sh" ]; then
    exec bash "$root/scripts/demo-run.sh"
fi
cat <<MSG
The suite is built in ${BUILD_DIR:-$root/build}.
The demo is not runnable yet: it will start the instrument simulator on a pseudo-terminal with a
demo instrument, prepare a firmware bundle (Update.ini, ProgDevice.ini and a newer TI-TXT
firmware), run Update against it and finish by checking that the simulator's flash matches the file.
MSG
