#pragma once
// A source manager library for the tests: it exports DSM_Entry under the real
// library's file name and answers whatever the installed script says.

#include "scan/Twain.h"

namespace vellora::test {

class TFakeDsmScript {
public:
  virtual ~TFakeDsmScript() = default;
  virtual TW_UINT16 Entry(pTW_IDENTITY Origin, pTW_IDENTITY Destination, TW_UINT32 Group,
                          TW_UINT16 Argument, TW_UINT16 Message, TW_MEMREF Data) = 0;
};

} // namespace vellora::test

// Without a script every call fails.
extern "C" void FakeDsmUse(vellora::test::TFakeDsmScript* Script);
