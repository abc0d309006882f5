#!/usr/bin/env bash
# The searchable PDF of vellora-cli against the command-line peer ocrmypdf,
# side by side in one run on the same cores: an 8-page A4 300 dpi bilevel
# document, the same pages as 8-bit grey, a 38-page bilevel document, the
# same 38 pages as a scanned PDF (one Group 4 image a page, joined by img2pdf:
# the searchable PDF is that file with the text laid over its pages) and one
# colour JPEG page. Prints, for each, the median wall time and the file size
# of both sides and their ratio (ours / peer), and the share of the known
# text's words that pdftotext finds in each file.
#
#   bench/searchable-pdf.sh [BUILD_FOLDER] [CORES] [ROUNDS]   (defaults: build, 0-3, 3)
#
# ocrmypdf is the peer of this comparison only: the script installs it
# (apt-get install ocrmypdf) when it is missing; nothing in the build or the
# tests uses it. Both sides run the same engine with one thread per engine (OMP_THREAD_LIMIT=1)
# and as many engines at once as CORES holds. Needs the GUI build (for the
# documents), python3, taskset, img2pdf and poppler-utils.
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")/.."
Build=$(readlink -f "${1:-build}")
Cores=${2:-0-3}
Rounds=${3:-3}
if ! command -v ocrmypdf >/dev/null; then
  echo "searchable-pdf.sh: installing ocrmypdf, the peer of this benchmark only" >&2
  Root=$([ "$(id -u)" = 0 ] || echo sudo)
  $Root apt-get install -y --no-install-recommends ocrmypdf >/dev/null
fi
Cli="$Build/cli/vellora-cli"
Work=$(mktemp -d)
trap 'rm -rf "$Work"' EXIT
Jobs=$(taskset -c "$Cores" nproc)
export OMP_THREAD_LIMIT=1

QT_QPA_PLATFORM=offscreen "$Build/bench/ocr/make_searchable_pdf_documents" "$Work" 2>/dev/null
img2pdf "$Work/bilevel-38.tif" -o "$Work/bilevel-38.pdf" >/dev/null 2>&1

# Prints the wall time in seconds of one run of the command on the cores.
wall_once() {
  python3 -c '
import subprocess, sys, time
start = time.perf_counter()
status = subprocess.call(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
if status: sys.exit("failed (%d): %s" % (status, " ".join(sys.argv[1:])))
print("%.2f" % (time.perf_counter() - start))
' taskset -c "$Cores" "$@"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The words of the known text KNOWN found in order in the text of PDF, in percent.
accuracy() {
  pdftotext "$2" "$Work/layer.txt"
  python3 -c '
import difflib, sys
known = open(sys.argv[1]).read().split()
read = open(sys.argv[2]).read().split()
match = difflib.SequenceMatcher(None, known, read, autojunk=False)
print("%.1f" % (100.0 * sum(b.size for b in match.get_matching_blocks()) / len(known)))
' "$1" "$Work/layer.txt"
}

ratio() { python3 -c 'import sys; print("%.2f" % (float(sys.argv[1]) / float(sys.argv[2])))' "$1" "$2"; }

printf '%-14s %9s %9s %6s %10s %10s %6s %7s %7s\n' document "ours s" "peer s" wall \
  "ours KB" "peer KB" size "ours %" "peer %"
for Name in bilevel-8.tif grey-8.tif bilevel-38.tif bilevel-38.pdf colour-1.jpg; do
  Document="$Work/$Name"
  Known="$Work/${Name%.*}.txt"
  : >"$Work/ours.s"
  : >"$Work/peer.s"
  for _ in $(seq "$Rounds"); do
    wall_once "$Cli" ocr "$Document" --all-pages --jobs "$Jobs" --pdf "$Work/ours.pdf" >>"$Work/ours.s"
    wall_once ocrmypdf -q --output-type pdf --jobs "$Jobs" -l eng "$Document" "$Work/peer.pdf" \
      >>"$Work/peer.s"
  done
  Ours=$(median <"$Work/ours.s")
  Peer=$(median <"$Work/peer.s")
  OursSize=$(stat -c %s "$Work/ours.pdf")
  PeerSize=$(stat -c %s "$Work/peer.pdf")
  printf '%-14s %9s %9s %6s %10d %10d %6s %7s %7s\n' "$Name" "$Ours" "$Peer" "$(ratio "$Ours" "$Peer")" \
    $((OursSize / 1024)) $((PeerSize / 1024)) "$(ratio "$OursSize" "$PeerSize")" \
    "$(accuracy "$Known" "$Work/ours.pdf")" "$(accuracy "$Known" "$Work/peer.pdf")"
done
