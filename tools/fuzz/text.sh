#!/usr/bin/env bash
# Builds and runs the text layout's fuzz target (called by run.sh) from every subsystem's sources,
# seeded with texts full of tags, tabs, lists, soft hyphens and zero-width spaces.
# Usage: tools/fuzz/text.sh seconds txt_layout [extra libFuzzer options...]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=$1 target=$2
shift 2
case "$target" in
  txt_layout) ;;
  *) echo "text.sh: no fuzz target $target" >&2; exit 2 ;;
esac
source tools/fuzz/all_objs.sh
fuzz_prepare_all text.sh "$target"

# The first byte: 1 UTF-8, 2 list, 4 wrap 40, 8 justified, 16 tabs as blanks, 32 palette rules,
# 64 Vera.
printf '\004\007a[[b]]c [b]bold[/b] [color=$FF0000]red [color=#red]x[/color][/color] word' > "$seeds/tags"
printf '\000\007[shadow=$FF,4,3]s[/shadow] [edge=1,8]e[/edge] [border]b[/border] [i][u]iu' > "$seeds/effects"
printf '\041\007[pen=3]p[/pen] [bulletpen=2]q [shadow=5]s' > "$seeds/pens"
printf '\006\017one\n\ttwo\n\t\tthree\n\tfour\nfive' > "$seeds/list"
printf '\007\037[bulletcolor=$FF]a\n\tb\n\tc\n\t\td\ne' > "$seeds/list-utf8"
printf '\005\000soft\302\255hyphen\302\255ated long\342\200\213words here' > "$seeds/hyphens"
printf '\004\000a\tb\tc\td\te long words that wrap' > "$seeds/tabs"
printf '\014\000justified text with  blanks and more words' > "$seeds/justified"
printf '\104\000AVAT Wave To. [b]bold[/b] wraps at forty pixels' > "$seeds/vera"

fuzz_run_all "$seconds" "$target" "$@"
