#!/usr/bin/env bash
# Writes the seed corpora of the text parsers' fuzz targets (committed; rerun after a format
# change): a few well-formed inputs of each kind and the near misses beside them.
#   fuzz/gen/gen_text_corpora.sh
set -euo pipefail
cd "$(dirname "$0")/.."
key=00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff
seed() {  # seed TARGET NAME BYTES (printf format)
  mkdir -p "corpus/$1"
  # shellcheck disable=SC2059
  printf "${@:3}" >"corpus/$1/$2"
}

seed invite direct "KV1-192.168.1.20:50000-$key"
seed invite direct_padded "  KV1-10.0.0.7:01024-${key^^}\r\n"
seed invite relay "KV2-0000000000000000000000000000002A-$key"
seed invite low_port "KV1-192.168.1.20:80-$key"
seed invite made_direct '#\000%s\300\250\001\024\303\120' "$(printf '%.0sk' {1..48})"
seed invite made_relay '#\001%s\000\000\000\000\000\000' "$(printf '%.0sr' {1..48})"

seed utf ascii 'plain text'
seed utf mixed 'caf\303\251 \342\202\254 \360\237\231\202 \337\277\340\240\200\357\277\277\360\220\200\200\364\217\277\277'
seed utf overlong '\300\257\340\200\257\355\240\200\364\220\200\200'
seed utf utf16_pair '\075\330\102\336A\000\000\330'

seed screen_line ask '42 ASK VIEW'
seed screen_line frame '+0007 F 1 2 3'
seed screen_line max '340282366920938463463374607431768211455 END'
seed screen_line over '340282366920938463463374607431768211456 END'

seed judge check_win '\000WIN 1'
seed judge power_battery '\001BATTERY 87'
seed judge power_cpu '\001POWER 12000'
seed judge battery_full '\001BATTERY 100'
seed judge power_max '\001POWER 1000000'
seed judge print '\002PRINT_STARTED'
seed judge summary_win '\003WINDOWS 22631 8 13 16000 9000 500000 120000 300 4'
seed judge summary_mac '\003SUMMARY 14.5 8 123 16384 2000 500000 1'
seed judge summary_win_edges '\003WINDOWS 1 1 101 500 500 70 70 0 7'
seed judge summary_mac_edges '\003SUMMARY 1. 1 1000 0 9 9 2'
seed judge status '\005  CANCELLED\r\n'

seed mcp session '\000{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}}\n{"jsonrpc":"2.0","method":"notifications/initialized"}\n{"jsonrpc":"2.0","id":"b","method":"tools/list"}\n{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"plain","arguments":{}}}\n'
seed mcp pieces '\003\000\006\200{"jsonrpc":"2.0","id":-9223372036854775808,"method":"ping"}\r\n{"jsonrpc":"2.0","id":2,"method":"initialize"}\n{"id":3,"jsonrpc":"2.0","method":"tools/call","params":{"name":"broken"}}'
seed mcp bad '\001\002{"jsonrpc":"2.0","id":[1],"method":"ping"}\n{"id":"\\u00e9",\n\n[1,{"a":[[[[]]]]}]\n{"jsonrpc":"2.0","id":7,"method":"ping","params":[]}\n'
seed mcp long_line '\030\001\000{"jsonrpc":"2.0","id":1,"method":"ping"}\n{"jsonrpc":"2.0","id":2,"method":"ping"}\n'

# journal_escape: the first byte is the budget (48 plus 8 times its value), the second where the
# text splits into the line's two texts, the rest the other side's text.
seed journal_escape plain '\016\003WIN 1'
seed journal_escape newline_forgery '\000\000\r\n2026-12-31 23:59:58 +01:00 \302\267 Sessione chiusa'
seed journal_escape quotes_and_cut '\002\005fine\302\273 poi \302\253 \342\200\246(+9 byte)\\x0a'
seed journal_escape bidi '\010\004\342\200\256olleh\342\201\246\342\200\250\357\273\277\302\205\342\201\250\342\201\251\330\234'
seed journal_escape broken_utf8 '\001\377\377\303(\342\202 ok \355\240\200\364\220\200\200'
seed journal_escape format_marks '\030\011\302\255\330\200\333\235\334\217\342\200\213\342\200\214\342\200\215\356\200\201\357\270\217\341\240\213\343\205\244\357\276\240\357\277\274\360\223\220\260\360\235\205\263\315\217'
# Long texts: a line of two of them passes its bound, and the cut falls among 2- to 4-byte characters.
seed journal_escape long_wide "\\377\\200$(printf '%.0s\303\250\342\202\254\360\237\231\202' {1..120})"
seed journal_escape long_marks "\\240\\100$(printf '%.0sa\342\200\213\303\250' {1..200})"
