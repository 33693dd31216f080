#!/usr/bin/env bash
# The peers of bench_digest: OpenSSL's MD5 and SHA-1 on 64 KB blocks, SHA-1 also with the SHA
# instructions masked, in MB/s (1 MB = 10^6 bytes, as openssl counts).
set -euo pipefail
speed() { openssl speed -evp "$1" -bytes 65536 -seconds "${SECONDS_EACH:-3}" 2>/dev/null | tail -1 | awk '{print $NF}'; }
printf 'openssl md5              %s\n' "$(speed md5)"
printf 'openssl sha1             %s\n' "$(speed sha1)"
printf 'openssl sha1 (no SHA-NI) %s\n' "$(OPENSSL_ia32cap=:~0x20000000 speed sha1)"
