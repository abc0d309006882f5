#pragma once
// The containers a data source answers capabilities with, allocated with
// calloc as the application frees them, and the 32-bit item values they
// carry: every item type travels as the low bytes of one, a FIX32 as its
// whole and fractional halves.

#include "scan/Twain.h"

#include <cstdint>
#include <vector>

namespace vellora::dsm {

uint32_t Fix32Bits(double Value);
double FromFix32Bits(uint32_t Bits);
TW_FIX32 AsFix32(double Value);

// The item of a one-value container; Container holds at least a TW_ONEVALUE.
uint32_t OneValueItem(const void* Container, TW_UINT16 Type);

// None when memory runs out.
TW_HANDLE OneValue(TW_UINT16 Type, uint32_t Value);
TW_HANDLE Array(TW_UINT16 Type, const std::vector<uint32_t>& Items);
// CurrentIndex and DefaultIndex point at Current and Default, or at the first
// item when the list lacks them.
TW_HANDLE Enumeration(TW_UINT16 Type, const std::vector<uint32_t>& Items, uint32_t Current,
                      uint32_t Default);
TW_HANDLE Range(TW_UINT16 Type, uint32_t Min, uint32_t Max, uint32_t Step, uint32_t Current,
                uint32_t Default);

} // namespace vellora::dsm
