/*
 * Keeps one borrowed script pointer for the whole library and passes DSM_Entry calls to it
 * unchanged. Whoever installs a script must replace it or pass null before destroying it.
 */
#include "tests/scan/FakeDsm.h"

namespace {
vellora::test::TFakeDsmScript* Script = nullptr;
}

extern "C" {

__attribute__((visibility("default"))) void FakeDsmUse(vellora::test::TFakeDsmScript* Next) {
  Script = Next;
}

__attribute__((visibility("default"))) TW_UINT16 DSM_Entry(pTW_IDENTITY pOrigin, pTW_IDENTITY pDest,
                                                           TW_UINT32 DG, TW_UINT16 DAT,
                                                           TW_UINT16 MSG, TW_MEMREF pData) {
  return Script ? Script->Entry(pOrigin, pDest, DG, DAT, MSG, pData) : TWRC_FAILURE;
}
}
