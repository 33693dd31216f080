#!/usr/bin/env bash
# Builds and runs a network fuzz target (called by run.sh) from every subsystem's sources but the
# program's entry; objects are shared with the other whole-engine targets (build/fuzz/obj-all).
# Usage: tools/fuzz/net.sh seconds net_recv [extra libFuzzer options...]
#   net_recv: the receive engine over streams in memory cut into segments (net_recv_fuzz.cpp)
#   net_url:  escaping, normalising and taking apart transfer URLs (net_url_fuzz.cpp)
#   net_ftp:  the FTP reply reader, passive-mode parser and opening-reply size over a stream in
#             memory (net_ftp_fuzz.cpp)
#   net_http: the HTTP response head with its decisions and the body after it, the chunked
#             decoder and chunk-size lines over a stream in memory (net_http_fuzz.cpp)
#   net_redirect: where a redirect's location leads from the current URL (net_redirect_fuzz.cpp)
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=$1 target=$2
shift 2
case "$target" in
  net_recv|net_url|net_ftp|net_http|net_redirect) ;;
  *) echo "net.sh: no fuzz target $target" >&2; exit 2 ;;
esac
source tools/fuzz/all_objs.sh
fuzz_prepare_all net.sh "$target"

case "$target" in
  net_recv)
    # Seeds: each mode over lines ended by LF and CR LF, a stray CR, and no line end at all.
    printf '\002\000\004one\r\ntwo\nthree' > "$seeds/lines"
    printf '\001\000\005hello world, and more' > "$seeds/bytes"
    printf '\000\000\001everything\r\n\rto the end' > "$seeds/all"
    ;;
  net_url)
    # Seeds (the first byte: 1 encoded, 2 adapter named, 4 ASCII, 8 proxy after a NUL): credentials
    # and a port, an FTP type, an escape to normalise, a proxy, another scheme, an IPv6 literal.
    printf '\000ftp://user:p+ss$@host:2121/my file;type=a' > "$seeds/ftp"
    printf '\001http://h/%%41%%20%%7e?x=1&y' > "$seeds/encoded"
    printf '\010http://target:81/p\000http://u:w@proxy:3128' > "$seeds/proxy"
    printf '\002gopher://h:70/s' > "$seeds/adapter"
    printf '\000http://[::1]:80/' > "$seeds/ipv6"
    ;;
  net_ftp)
    # Seeds: a coded multi-line greeting and a login, passive replies with six and seven numbers,
    # a 150 with a size, a continuation line without a code.
    printf '220-Welcome\r\n220-to it\r\n220 ready\r\n331 pass\r\n230 in\r\n' > "$seeds/login"
    printf '227 Entering Passive Mode (127,0,0,1,4,210).\r\n227 (1,2,3,4,5,6,7)\r\n' > "$seeds/pasv"
    printf '150 Opening data connection for f (1234 bytes).\r\n226 done\r\n' > "$seeds/size"
    printf '220-a\r\nno code\r\n220 b\r\n' > "$seeds/uncoded"
    ;;
  net_http)
    # Seeds (the first byte: 1 follow redirects, 2 fail on 404, 4 credentials, 8-56 redirects
    # so far, 64-192 what reads): a chunked response after a 100, a redirect, a known length, and
    # the chunked decoder and the size lines alone.
    printf '\001HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;a=b\r\nhello\r\n0\r\n\r\n' > "$seeds/chunked"
    printf '\001HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 3\r\n\r\nabc' > "$seeds/redirect"
    printf '\000HTTP/1.0 200 OK\r\ncontent-length: 4\r\n\r\nbody' > "$seeds/length"
    printf '\200a\r\n0123456789\r\nzz\r\n' > "$seeds/decoder"
    printf '\300ff\r\n7fffffff\r\n80000000\r\n' > "$seeds/sizes"
    ;;
  net_redirect)
    printf 'http://a/b/c/d;p?q\000../../g?y#s' > "$seeds/relative"
    printf 'http://u:p@h:81/x\000/y' > "$seeds/rooted"
    printf 'http://h/x\000ftp://o/p' > "$seeds/absolute"
    ;;
esac

fuzz_run_all "$seconds" "$target" "$@"
