/*
 * Hands out one engine object, built on the first call and shared by every later one.
 */
#include "ocr/OcrEngine.h"
#include "ocr/TesseractEngine.h"

namespace vellora {

const IOcrEngine& InstalledEngine() {
  static const TTesseractEngine Engine;
  return Engine;
}

} // namespace vellora
