#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# asking apt-get only for the ones that are missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format
  qt6-base-dev qt6-svg-dev libgl-dev fonts-dejavu-core
  libjpeg62-turbo-dev libpng-dev libopenjp2-7-dev zlib1g-dev libgif-dev
  libjpeg-turbo-progs pngcheck libopenjp2-tools
  libsane-dev libsane1 sane-utils
  tesseract-ocr tesseract-ocr-eng tesseract-ocr-fra tesseract-ocr-ita
  tesseract-ocr-nld tesseract-ocr-spa tesseract-ocr-deu
  libgtest-dev libgmock-dev libbenchmark-dev
  libtiff-dev libtiff-tools python3-pil strace
  libqpdf-dev qpdf poppler-utils
  ghostscript
  libpoppler-cpp-dev img2pdf
  libwmf-dev libwmf-bin libemf2svg-dev emf2svg librsvg2-dev librsvg2-bin
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev ffmpeg
  slurm-wlm munge
  xvfb xauth
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
