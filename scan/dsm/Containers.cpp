/*
 * Packs 32-bit item values into newly allocated TWAIN containers and reads them back. The list
 * builders share ItemList, which allocates header and items as one zeroed block, and they fill in
 * the header fields afterwards. Each builder hands its block to the caller, who frees it.
 */
#include "scan/dsm/Containers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vellora::dsm {

namespace {

void PutItem(uint8_t* Out, TW_UINT16 Type, uint32_t Value) {
  if (ItemSize(Type) == 2) {
    uint16_t Short = uint16_t(Value);
    std::memcpy(Out, &Short, 2);
  } else {
    std::memcpy(Out, &Value, ItemSize(Type));
  }
}

// Short items come back zero-extended, so an INT16 of -1 reads as 0x0000FFFF and the caller has to
// restore the sign.
uint32_t GetItem(const uint8_t* In, TW_UINT16 Type) {
  if (ItemSize(Type) == 2) {
    uint16_t Short;
    std::memcpy(&Short, In, 2);
    return Short;
  }
  uint32_t Value = 0;
  std::memcpy(&Value, In, ItemSize(Type));
  return Value;
}

// The header, then the items one after another.
void* ItemList(TW_UINT16 Type, const std::vector<uint32_t>& Items, size_t Header) {
  size_t Size = ItemSize(Type);
  auto* Block = static_cast<uint8_t*>(std::calloc(1, Header + Items.size() * Size + 4));
  if (!Block) return nullptr;
  for (size_t I = 0; I < Items.size(); ++I) PutItem(Block + Header + I * Size, Type, Items[I]);
  return Block;
}

} // namespace

uint32_t Fix32Bits(double Value) {
  TW_FIX32 Fix;
  // 118.11 becomes Whole 118 and Frac 7208, since 0.11 * 65536 is 7208.96 and the conversion drops
  // the rest. Unpacking then gives about 118.10999.
  Fix.Whole = TW_INT16(std::trunc(Value));
  Fix.Frac = TW_UINT16((Value - std::trunc(Value)) * 65536.0);
  uint32_t Bits;
  std::memcpy(&Bits, &Fix, 4);
  return Bits;
}

double FromFix32Bits(uint32_t Bits) {
  TW_FIX32 Fix;
  std::memcpy(&Fix, &Bits, 4);
  return Fix.Whole + Fix.Frac / 65536.0;
}

TW_FIX32 AsFix32(double Value) {
  uint32_t Bits = Fix32Bits(Value);
  TW_FIX32 Fix;
  std::memcpy(&Fix, &Bits, 4);
  return Fix;
}

uint32_t OneValueItem(const void* Container, TW_UINT16 Type) {
  return GetItem(static_cast<const uint8_t*>(Container) + offsetof(TW_ONEVALUE, Item), Type);
}

TW_HANDLE OneValue(TW_UINT16 Type, uint32_t Value) {
  auto* Container = static_cast<TW_ONEVALUE*>(std::calloc(1, sizeof(TW_ONEVALUE)));
  if (!Container) return nullptr;
  Container->ItemType = Type;
  PutItem(reinterpret_cast<uint8_t*>(Container) + offsetof(TW_ONEVALUE, Item), Type, Value);
  return Container;
}

TW_HANDLE Array(TW_UINT16 Type, const std::vector<uint32_t>& Items) {
  auto* Container = static_cast<TW_ARRAY*>(ItemList(Type, Items, offsetof(TW_ARRAY, ItemList)));
  if (!Container) return nullptr;
  Container->ItemType = Type;
  Container->NumItems = TW_UINT32(Items.size());
  return Container;
}

TW_HANDLE Enumeration(TW_UINT16 Type, const std::vector<uint32_t>& Items, uint32_t Current,
                      uint32_t Default) {
  auto* Container =
      static_cast<TW_ENUMERATION*>(ItemList(Type, Items, offsetof(TW_ENUMERATION, ItemList)));
  if (!Container) return nullptr;
  // For items {1, 2, 4} a Value of 4 gives index 2. Duplicates give the first match, and an empty
  // list gives 0.
  auto IndexOf = [&](uint32_t Value) {
    auto Found = std::find(Items.begin(), Items.end(), Value);
    return TW_UINT32(Found == Items.end() ? 0 : Found - Items.begin());
  };
  Container->ItemType = Type;
  Container->NumItems = TW_UINT32(Items.size());
  Container->CurrentIndex = IndexOf(Current);
  Container->DefaultIndex = IndexOf(Default);
  return Container;
}

// The initialiser follows the field order of TW_RANGE, where the default precedes the current
// value, the reverse of the parameters here. The values are stored as whole 32-bit words, without
// PutItem.
TW_HANDLE Range(TW_UINT16 Type, uint32_t Min, uint32_t Max, uint32_t Step, uint32_t Current,
                uint32_t Default) {
  auto* Container = static_cast<TW_RANGE*>(std::calloc(1, sizeof(TW_RANGE)));
  if (!Container) return nullptr;
  *Container = {Type, Min, Max, Step, Default, Current};
  return Container;
}

} // namespace vellora::dsm
