#!/usr/bin/env bash
# The panel on real screens: at 96, 120, 144 and 192 DPI (LogPixels of the Wine prefix) on displays
# of 1366 x 768 and 1920 x 1080, started once per combination and read back from outside by
# tests/system/panel_driver_win.cpp: the window inside the work area, every control inside the
# client area and apart from the others, the layout and font scaled with the DPI (limited where the
# window would not fit), text drawn at that size in a screenshot, Tab through every enabled
# control, the focus handed on by a control that disables itself and given back after a box, the
# box at the panel's DPI, and a DPI change laid out again. One screenshot per DPI goes to the test
# artefacts. The prefix is this test's own: its registry is changed.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
source "$top/tests/system/panel-lib.sh"
panel_screen=1366x768 panel_env_start kvpanel-dpi

fails=0
ok() { echo "ok - $1"; }
bad() { echo "not ok - $1"; fails=$((fails + 1)); }
check() {  # description actual expected
  if [ "$2" = "$3" ]; then ok "$1"; else bad "$1: got '$2', expected '$3'"; fi
}
expect() {  # description, then a bash arithmetic condition that must hold
  if (($2)); then ok "$1"; else bad "$1: ($2) does not hold"; fi
}
# x * num / den rounded to the nearest, halves away from zero (how the panel scales).
mul_div() { local p=$(($1 * $2)) h=$(($3 / 2)); if ((p < 0)); then echo $(((p - h) / $3)); else echo $(((p + h) / $3)); fi; }
scaled() { mul_div "$1" "$2" 96; }  # a 96-DPI length at a DPI

# LogPixels is read when the wineserver's first program starts: written while one runs, then the
# server started again (and its first program run with nowhere to write, as panel-lib does).
restart_wine() {
  te_prefix "$WINEPREFIX" "$ns"
  te_wine_helpers "$WINEPREFIX" "$ns"
}
set_dpi() {
  printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Control Panel\\Desktop]\n"LogPixels"=dword:%08x\n\n' "$1" >"$work/dpi.reg"
  printf '[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\Fonts]\n"LogPixels"=dword:%08x\n' \
    "$1" >>"$work/dpi.reg"
  ip netns exec "$ns" wine regedit /s "$(winpath "$work/dpi.reg")" </dev/null >/dev/null 2>&1
  restart_wine
}

# The box of the ink (any pixel darker than the grey background, edges of smoothed glyphs too)
# inside a rectangle of a screenshot: "WxH+X+Y".
ink_box() {  # png x y w h
  convert "$1" -crop "${4}x${5}+${2}+${3}" +repage -colorspace Gray -threshold 75% -negate -format '%@' info:
}
controls() { drv controls | grep -E '^[0-9]+\|(Button|Static|Edit)\|'; }  # not the lines of a multi-line text

# Every control inside the client area, no two overlapping: one line of complaint per fault.
layout_faults() {  # client_w client_h, the controls on standard input
  awk -F'|' -v cw="$1" -v ch="$2" '
    { id[NR] = $1; x[NR] = $4; y[NR] = $5; r[NR] = $4 + $6; b[NR] = $5 + $7
      if ($4 < 0 || $5 < 0 || r[NR] > cw || b[NR] > ch) print $1 " outside the client area" }
    END { for (i = 1; i <= NR; i++) for (j = i + 1; j <= NR; j++)
            if (x[i] < r[j] && x[j] < r[i] && y[i] < b[j] && y[j] < b[i]) print id[i] " overlaps " id[j] }'
}

tab_stops="101 102 103 110 121 120 122 123 124 127 128 129"  # idle: Condividi, Revoca, Chrome off
tab_round() {  # prints the focus ids of one round of Tab presses, starting from the first stop
  drv tab-to 101 >/dev/null
  echo "101 $(drv tab-walk $(($(wc -w <<<"$tab_stops") - 1)) | tr '\n' ' ')" | sed 's/ *$//'
}

# One start of the panel at the prefix's DPI on the current display, and every check on it.
panel_at() {  # dpi screen
  local dpi=$1 screen=$2 tag="$1 DPI on $2"
  ip netns exec "$ns" wine "$exe" >/dev/null 2>&1 &
  drv find 30 >/dev/null || { bad "$tag: the panel appears"; return; }
  drv wait-text 104 "Codice Android" 10 >/dev/null || true

  local wdpi sdpi wx wy ww wh cx cy cw ch kx ky kw kh
  read -r _ wdpi _ sdpi _ wx wy ww wh _ cx cy cw ch _ kx ky kw kh <<<"$(drv geometry)"
  check "$tag: the window's DPI is the prefix's" "$wdpi" "$dpi"
  expect "$tag: the window ${ww}x${wh}+$wx+$wy inside the work area ${kw}x${kh}+$kx+$ky" \
    "wx >= kx && wy >= ky && wx + ww <= kx + kw && wy + wh <= ky + kh"
  if [ "$dpi" = 96 ]; then
    check "$tag: the outer size of the table" "${ww}x${wh}" "500x744"
    client96=("$cw" "$ch")
  fi
  # The full scale where it fits the work area; else the largest that does, so the window reaches
  # to within one DPI step (client96 / 96 pixels, and a pixel of rounding) of the work area.
  local frame=$((wh - ch)) step=$((client96[1] / 96 + 2))
  if (($(scaled "${client96[1]}" "$dpi") + frame <= kh)); then
    check "$tag: the client area scaled with the DPI" "${cw}x${ch}" \
      "$(scaled "${client96[0]}" "$dpi")x$(scaled "${client96[1]}" "$dpi")"
  else
    expect "$tag: limited by the work area, the window still fills it (height $wh of $kh)" "kh - wh <= step"
    expect "$tag: limited by the work area, still no smaller than at 96 DPI" "ch >= client96[1]"
  fi
  local faults
  faults=$(controls | layout_faults "$cw" "$ch")
  check "$tag: every control inside the client area, none overlapping" "$faults" ""

  # The layout's scale as the live client area shows it.
  local scale=$((ch * 100 / client96[1]))
  local fh
  read -r fh _ <<<"$(drv font-height)"
  [ "$dpi" = 96 ] && font96=$fh
  local want_fh
  want_fh=$(mul_div "$font96" "$ch" "${client96[1]}")
  expect "$tag: the invite box's font height $fh follows the layout (${scale}%: about $want_fh)" \
    "fh - want_fh <= 1 && want_fh - fh <= 1"

  # Text drawn at that size: the heading's ink in a screenshot, against the same at 96 DPI.
  local shot=$work/shot.png
  import -window root "$shot"
  local hx hy hw hh
  IFS='|' read -r _ _ _ hx hy hw hh _ < <(controls | grep '^126|')
  local ink iw ih
  ink=$(ink_box "$shot" $((cx + hx)) $((cy + hy)) "$hw" "$hh")
  iw=${ink%%x*} ih=${ink#*x} ih=${ih%%+*}
  [ "$dpi" = 96 ] && ink96=$iw
  local want_iw
  want_iw=$(mul_div "$ink96" "$ch" "${client96[1]}")
  # From the top of "A" to the foot of "p": the font's character height, give or take the edges.
  expect "$tag: the heading's text is $ih pixels tall in the screenshot, as its font (${fh#-})" \
    "ih - ${fh#-} <= 2 && ${fh#-} - ih <= 2"
  expect "$tag: and $iw pixels wide, as the layout (about $want_iw)" \
    "iw * 100 >= want_iw * 92 && iw * 100 <= want_iw * 108"
  if [ "$screen" = 1920x1080 ]; then
    convert "$shot" -crop "${ww}x${wh}+${wx}+${wy}" +repage "$artefacts/panel-$dpi-dpi.png"
    echo "# screenshot: ${artefacts#"$top"/}/panel-$dpi-dpi.png"
  fi

  check "$tag: Tab reaches every enabled control" "$(tab_round)" "$tab_stops"

  # The keyboard never gets lost: Analizza PC disables itself while sampling.
  drv tab-to 110 >/dev/null
  drv space
  drv wait-enabled 110 0 3 || bad "$tag: Analizza PC is not disabled while sampling"
  check "$tag: Analizza PC disabled: the focus on Revoca" "$(drv wait-focus 112)" "112"
  drv wait-enabled 110 1 5 || bad "$tag: no sample"
  check "$tag: the sample held, Tab goes on from Revoca" "$(drv tab-walk 1)" "121"

  # A box at the panel's DPI, with all of it inside, and the focus back on its button after it.
  drv tab-to 127 >/dev/null
  drv space
  local bdpi bth binside
  read -r _ bdpi _ bth _ binside <<<"$(drv box-info Kestrovaline 5)"
  [ "$dpi" = 96 ] && box96=$bth
  check "$tag: the warning box at the panel's DPI, all inside it" "$bdpi $binside" "$dpi 1"
  local want_bth
  want_bth=$(scaled "$box96" "$dpi")
  expect "$tag: its button $bth pixels tall, as its DPI (about $want_bth)" "bth - want_bth <= 3 && want_bth - bth <= 3"
  drv box Kestrovaline ok 5 >/dev/null
  check "$tag: the box closed, the focus back on Solo visione" "$(drv wait-focus 127)" "127"

  if [ "$dpi" = 96 ] && [ "$screen" = 1920x1080 ]; then dpi_change "$tag" "$kw" "$kh"; fi
  drv close 10 || bad "$tag: the panel's process did not end"
}

# Moved to a 144-DPI monitor (WM_DPICHANGED with Windows' suggested rectangle), then back.
dpi_change() {  # tag work_w work_h
  local tag="$1: moved to 144 DPI" before after fh wx wy ww wh cx cy cw ch kx ky kw kh
  before=$(controls | cut -d'|' -f1,4-7)
  drv dpi-changed 144 40 60 790 1176
  # The work area as the panel's monitor reports it now, so that a misplaced window can be told
  # from a monitor that was not there (or not at its size) when the panel asked.
  read -r _ _ _ _ _ wx wy ww wh _ cx cy cw ch _ kx ky kw kh <<<"$(drv geometry)"
  expect "$tag: the window ${ww}x${wh}+$wx+$wy inside the work area $2x$3 (now ${kw}x${kh}+$kx+$ky)" \
    "wx >= 0 && wy >= 0 && wx + ww <= $2 && wy + wh <= $3"
  expect "$tag: left where Windows suggests, up where the work area ends (window ${ww}x${wh}+$wx+$wy)" \
    "wx == 40 && wy + wh == $3"
  expect "$tag: laid out larger" "ch > client96[1] * 140 / 100"
  check "$tag: every control inside the client area, none overlapping" "$(controls | layout_faults "$cw" "$ch")" ""
  read -r fh _ <<<"$(drv font-height)"
  expect "$tag: a larger font ($fh)" "fh <= font96 - 4"
  drv dpi-changed 96 40 0 540 744
  after=$(controls | cut -d'|' -f1,4-7)
  check "$1: back at 96 DPI, every control where it was" "$after" "$before"
  read -r fh _ <<<"$(drv font-height)"
  check "$1: back at 96 DPI, the font as it was" "$fh" "$font96"
}

for screen in 1366x768 1920x1080; do
  if [ "$screen" != 1366x768 ]; then panel_display "$screen"; fi
  for dpi in 96 120 144 192; do
    set_dpi "$dpi"
    panel_at "$dpi" "$screen"
  done
done

echo "panel_dpi: $fails failed"
[ "$fails" -eq 0 ]
