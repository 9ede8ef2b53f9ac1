#!/usr/bin/env bash
# ThreadSanitizer build of the library, the server tests and the C host (data clock k = 4): the
# server's workers, stop and ring buffers must run without a race report.
# The output-rule tests (Rules.*) are left out: they hand records to the decode callback from the
# test thread beside the live GNSS thread, which the server itself never does.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --workflow --preset test-tsan
