#!/bin/sh
# Runs the target test program under the emulator with this script as its argv[0], so that
# GoogleTest's death tests, which run argv[0] again, start the emulator again too.
exec qemu-ppc-static -0 "$0" "$MV_PPC_BINARY" "$@"
