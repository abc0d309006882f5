#!/usr/bin/env bash
# Times vellora-cli against the peer tools as a user runs them: whole
# processes, interleaved round by round (ours, then the peer's), each round
# writing a new output file, and prints the median wall and CPU time of each
# side and their ratio (ours / peer). Also prints the dynamic loader's start-up
# cost of the commands that need no library beyond the image layer, and the
# bytes read for one page of a long document and for all of its pages.
#
#   bench/peers.sh [BUILD_FOLDER] [ROUNDS]     (defaults: build, 9)
#
# Needs the benchmark build (VELLORA_BUILD_BENCH, the default) for its input
# files, python3, libtiff-tools, libjpeg-turbo-progs, img2pdf, poppler-utils,
# ghostscript, strace and fincore; tiffcp reads through a mapping, so its bytes
# show in the page-cache count, not in read calls.
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")/.."
Build=$(readlink -f "${1:-build}")
Rounds=${2:-9}
Cli="$Build/cli/vellora-cli"
Work=$(mktemp -d)
trap 'rm -rf "$Work"' EXIT

make_inputs() {
  "$Build/bench/make_peer_files" "$Work"
  local Copies=()
  for _ in $(seq 200); do Copies+=("$Work/a4-300dpi-g4.tif"); done
  tiffcp "${Copies[@]}" "$Work/doc-200.tif" 2>/dev/null
  tiffcp -c none "$Work/a4-600dpi-g4.tif" "$Work/a4-600dpi-raw.tif" 2>/dev/null
  # A scanned PDF as img2pdf makes it: one G4 image per page.
  img2pdf "${Copies[@]:0:38}" -o "$Work/scan-38.pdf" >/dev/null 2>&1
  # An A4 page of eleven-point text, drawn, for the PDF renderer.
  python3 -c '
import random
random.seed(1)
words = "the quick brown fox jumps over lazy dog reading printed letters invoice page".split()
print("/Times-Roman findfont 11 scalefont setfont")
for y in range(800, 40, -14):
    print("50 %d moveto (%s) show" % (y, " ".join(random.choice(words) for _ in range(14))))
print("showpage")' >"$Work/text.ps"
  gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sPAPERSIZE=a4 \
    -sOutputFile="$Work/text.pdf" "$Work/text.ps"
}

# Prints "wall cpu" in seconds for one run of the command, as the kernel
# accounts the finished child; its output is dropped.
time_once() {
  python3 -c '
import os, subprocess, sys, time
start = time.perf_counter()
child = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
_, _, usage = os.wait4(child.pid, 0)
print("%.5f %.5f" % (time.perf_counter() - start, usage.ru_utime + usage.ru_stime))
' "$@"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# compare NAME OURS-TEMPLATE PEER-TEMPLATE: each template is a command line in
# which OUT stands for a new output file of the round.
compare() {
  local Name=$1 Ours=$2 Peer=$3 Samples="$Work/samples"
  : >"$Samples"
  for Round in $(seq "$Rounds"); do
    local A B
    A=$(time_once ${Ours//OUT/$Work/out-a-$Round})
    B=$(time_once ${Peer//OUT/$Work/out-b-$Round})
    echo "$A $B" >>"$Samples"
    rm -f "$Work"/out-*
  done
  local WallA WallB CpuA CpuB
  WallA=$(cut -d' ' -f1 "$Samples" | median)
  CpuA=$(cut -d' ' -f2 "$Samples" | median)
  WallB=$(cut -d' ' -f3 "$Samples" | median)
  CpuB=$(cut -d' ' -f4 "$Samples" | median)
  # The ratio of each round's pair, so a drift of the machine's speed cancels.
  local WallRatio CpuRatio
  WallRatio=$(awk '$3 > 0 { print $1 / $3 }' "$Samples" | median)
  CpuRatio=$(awk '$4 > 0 { print $2 / $4 }' "$Samples" | median)
  printf '%-28s %8.4f %8.4f %8.4f %8.4f %7.2f %7.2f\n' "$Name" "$WallA" "$WallB" "$CpuA" "$CpuB" \
    "$WallRatio" "$CpuRatio"
}

# Bytes the command reads through read calls, as strace sees them.
bytes_read() {
  strace -f -qq -e trace=read,pread64,readv,preadv -o "$Work/trace" "$@" >/dev/null 2>&1 || true
  awk -F'= ' '/= [0-9]+$/ { n += $NF } END { print n + 0 }' "$Work/trace"
}

# Bytes of File that the command brings into the page cache, read calls and
# mapped pages alike (with the kernel's read-ahead): File is evicted first.
bytes_cached() {
  local File=$1
  shift
  # Pages not yet written back cannot be evicted.
  sync "$File"
  python3 -c 'import os, sys; os.posix_fadvise(os.open(sys.argv[1], os.O_RDONLY), 0, 0, os.POSIX_FADV_DONTNEED)' "$File"
  "$@" >/dev/null 2>&1 || true
  fincore -b -n -o RES "$File"
}

# Bytes of the document that OCR All Pages reads, with a stand-in engine so
# that only our own reading counts: a copy of the program beside an engine
# folder whose engine writes one word, one engine at a time so that strace
# sees each read whole.
document_job_bytes() {
  local Doc=$1 Bin="$Work/bin"
  mkdir -p "$Bin/ocr/tessdata"
  cp "$Cli" "$Build/cli/vellora-cli-ocr.so" "$Bin/"
  printf '#!/bin/sh\necho word >output.txt\n' >"$Bin/ocr/tesseract"
  chmod +x "$Bin/ocr/tesseract"
  echo eng >"$Bin/ocr/tessdata/eng.traineddata"
  TEMP="$Work" strace -f -y -qq -e trace=read,pread64,readv,preadv -o "$Work/trace" \
    "$Bin/vellora-cli" ocr "$Doc" --all-pages --jobs 1 >/dev/null 2>&1 || true
  awk -F'= ' -v Doc="<$Doc>" 'index($0, Doc) && /= [0-9]+$/ { n += $NF } END { print n + 0 }' \
    "$Work/trace"
}

loader_cost() {
  LD_DEBUG=statistics "$@" 2>&1 >/dev/null |
    awk '/total startup time/ { c = $(NF - 1) } /final number of relocations:/ { r = $NF }
         END { printf "%s cycles, %s relocations", c, r }'
}

make_inputs
echo "machine: $(nproc) processors; $Rounds interleaved rounds; medians in seconds"
printf '%-28s %8s %8s %8s %8s %7s %7s\n' job wall wall-peer cpu cpu-peer wall-x cpu-x
compare "G4 decode (600 dpi A4)" "$Cli convert $Work/a4-600dpi-g4.tif OUT.tif --compression 0" \
  "tiffcp -c none $Work/a4-600dpi-g4.tif OUT.tif"
compare "G4 encode (600 dpi A4)" "$Cli convert $Work/a4-600dpi-raw.tif OUT.tif --compression 4" \
  "tiffcp -c g4 $Work/a4-600dpi-raw.tif OUT.tif"
compare "page 150 of 200 (G4)" "$Cli convert $Work/doc-200.tif OUT.tif --page 150" \
  "tiffcp $Work/doc-200.tif,149 OUT.tif"
compare "page 1 of a 38-page G4 PDF" "$Cli convert $Work/scan-38.pdf OUT.tif --page 1" \
  "pdfimages -tiff -f 1 -l 1 $Work/scan-38.pdf OUT"
compare "PDF text page at 300 dpi" "$Cli convert $Work/text.pdf OUT.tif --page 1" \
  "pdftoppm -r 300 -gray -tiff -f 1 -l 1 $Work/text.pdf OUT"
compare "12 MP JPEG to BMP" "$Cli convert $Work/photo-12mp.jpg OUT.bmp" \
  "djpeg -bmp -outfile OUT.bmp $Work/photo-12mp.jpg"
compare "info of a G3 page" "$Cli info $Work/a4-200dpi-g3.tif" "tiffinfo $Work/a4-200dpi-g3.tif"

Formats=$(for _ in $(seq "$Rounds"); do time_once "$Cli" formats; done | cut -d' ' -f1 | median)
echo "formats: $(awk -v s="$Formats" 'BEGIN { printf "%.1f ms", s * 1000 }') wall (median)"
for Command in formats "info $Work/a4-200dpi-g3.tif"; do
  echo "loader, $Command: $(loader_cost $Cli $Command)"
done
Doc="$Work/doc-200.tif"
echo "page 150 of 200, file $(stat -c %s "$Doc") bytes;" \
  "read calls: ours $(bytes_read "$Cli" convert "$Doc" "$Work/out-a.tif" --page 150)," \
  "peer $(bytes_read tiffcp "$Doc,149" "$Work/out-b.tif");" \
  "page cache: ours $(bytes_cached "$Doc" "$Cli" convert "$Doc" "$Work/out-a.tif" --page 150)," \
  "peer $(bytes_cached "$Doc" tiffcp "$Doc,149" "$Work/out-b.tif")"
echo "OCR All Pages of the 200 pages: $(document_job_bytes "$Doc") bytes of the document read"
