#!/usr/bin/env bash
# The x86-64 debug build with AddressSanitizer and UndefinedBehaviorSanitizer
# (preset `asan`): every test and the fuzz corpus replays, any finding fatal.
# The test preset turns leak checking off: the programs exit on a failure
# without freeing their buffers, which the system reclaims.
set -euo pipefail
cmake --preset asan
cmake --build --preset asan
ctest --preset asan
