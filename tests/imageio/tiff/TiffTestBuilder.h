#pragma once
// Builds small TIFF files in memory for the reader tests, in either byte
// order, with every offset computed here (independent of the TIFF writer).

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vellora::tifftest {

class TTiffBuilder {
public:
  explicit TTiffBuilder(bool LittleEndian = true) : FLittle(LittleEndian) { NewPage(); }

  // Starts the next directory of the chain.
  TTiffBuilder& NewPage() {
    FPages.emplace_back();
    return *this;
  }

  TTiffBuilder& Short(uint16_t Tag, std::vector<uint16_t> Values) {
    std::vector<uint8_t> Bytes;
    for (uint16_t V : Values) Put16(Bytes, V);
    return Raw(Tag, 3, uint32_t(Values.size()), Bytes);
  }
  TTiffBuilder& Long(uint16_t Tag, std::vector<uint32_t> Values) {
    std::vector<uint8_t> Bytes;
    for (uint32_t V : Values) Put32(Bytes, V);
    return Raw(Tag, 4, uint32_t(Values.size()), Bytes);
  }
  TTiffBuilder& Rational(uint16_t Tag, uint32_t Numerator, uint32_t Denominator) {
    std::vector<uint8_t> Bytes;
    Put32(Bytes, Numerator);
    Put32(Bytes, Denominator);
    return Raw(Tag, 5, 1, Bytes);
  }
  // Text with its NUL; ForceOutOfLine stores even short texts at an offset.
  TTiffBuilder& Ascii(uint16_t Tag, const std::string& Text, bool ForceOutOfLine = false) {
    std::vector<uint8_t> Bytes(Text.begin(), Text.end());
    Bytes.push_back(0);
    Raw(Tag, 2, uint32_t(Bytes.size()), Bytes);
    Page().Entries[Tag].OutOfLine = ForceOutOfLine;
    return *this;
  }
  // An entry with its value bytes (already in the file's byte order).
  TTiffBuilder& Raw(uint16_t Tag, uint16_t Type, uint32_t Count, std::vector<uint8_t> Bytes) {
    Page().Entries[Tag] = {Type, Count, std::move(Bytes), false, std::nullopt};
    return *this;
  }
  // An entry whose value field is given as is (for offsets pointing anywhere).
  TTiffBuilder& Field(uint16_t Tag, uint16_t Type, uint32_t Count, uint32_t Value) {
    Page().Entries[Tag] = {Type, Count, {}, false, Value};
    return *this;
  }
  TTiffBuilder& Remove(uint16_t Tag) {
    Page().Entries.erase(Tag);
    return *this;
  }

  // Strip data: StripOffsets and StripByteCounts (LONG) are added at build time.
  // ShortArrays stores them as SHORT values instead.
  TTiffBuilder& Strips(std::vector<std::vector<uint8_t>> Blocks, bool Tiles = false,
                       bool ShortArrays = false) {
    Page().Blocks = std::move(Blocks);
    Page().TileBlocks = Tiles;
    Page().ShortArrays = ShortArrays;
    return *this;
  }

  // The common tags of an uncompressed chunky page.
  TTiffBuilder& Image(int Width, int Height, int Samples, int Bits, int Photometric,
                      int Compression = 1) {
    Long(256, {uint32_t(Width)});
    Long(257, {uint32_t(Height)});
    Short(258, std::vector<uint16_t>(Samples, uint16_t(Bits)));
    Short(259, {uint16_t(Compression)});
    Short(262, {uint16_t(Photometric)});
    Short(277, {uint16_t(Samples)});
    return *this;
  }

  // The next-directory offset of the last page (0 by default).
  TTiffBuilder& LastNext(uint32_t Offset) {
    FLastNext = Offset;
    return *this;
  }
  // Drops the last page's next-directory field (the file ends right after its entries).
  TTiffBuilder& CutLastNext() {
    FCutLastNext = true;
    return *this;
  }

  std::vector<uint8_t> Build() {
    std::vector<uint8_t> Out;
    Out.push_back(FLittle ? 'I' : 'M');
    Out.push_back(FLittle ? 'I' : 'M');
    Put16(Out, 42);
    Put32(Out, 0);
    size_t NextField = 4;
    IfdOffsets.clear();
    for (size_t P = 0; P < FPages.size(); ++P) {
      auto& Page = FPages[P];
      std::vector<uint32_t> Offsets, Counts;
      for (const auto& Block : Page.Blocks) {
        Offsets.push_back(uint32_t(Out.size()));
        Counts.push_back(uint32_t(Block.size()));
        Out.insert(Out.end(), Block.begin(), Block.end());
      }
      if (!Page.Blocks.empty()) {
        FCurrent = P;
        if (Page.ShortArrays) {
          Short(Page.TileBlocks ? 324 : 273, {Offsets.begin(), Offsets.end()});
          Short(Page.TileBlocks ? 325 : 279, {Counts.begin(), Counts.end()});
        } else {
          Long(Page.TileBlocks ? 324 : 273, Offsets);
          Long(Page.TileBlocks ? 325 : 279, Counts);
        }
      }
      std::map<uint16_t, uint32_t> ValueFields;
      for (auto& [Tag, E] : Page.Entries) {
        if (E.Value) {
          ValueFields[Tag] = *E.Value;
        } else if (E.Bytes.size() <= 4 && !E.OutOfLine) {
          std::vector<uint8_t> Field = E.Bytes;
          Field.resize(4, 0);
          ValueFields[Tag] = FieldValue(Field);
        } else {
          if (Out.size() % 2) Out.push_back(0);
          ValueFields[Tag] = uint32_t(Out.size());
          Out.insert(Out.end(), E.Bytes.begin(), E.Bytes.end());
        }
      }
      if (Out.size() % 2) Out.push_back(0);
      const uint32_t IfdOffset = uint32_t(Out.size());
      IfdOffsets.push_back(IfdOffset);
      Patch32(Out, NextField, IfdOffset);
      Put16(Out, uint16_t(Page.Entries.size()));
      for (auto& [Tag, E] : Page.Entries) {
        Put16(Out, Tag);
        Put16(Out, E.Type);
        Put32(Out, E.Count);
        PutField(Out, ValueFields[Tag]);
      }
      NextField = Out.size();
      const bool Last = P + 1 == FPages.size();
      if (!(Last && FCutLastNext)) Put32(Out, Last ? FLastNext : 0);
    }
    FCurrent.reset();
    return Out;
  }

  std::vector<uint32_t> IfdOffsets; // of the last Build

  void Put16(std::vector<uint8_t>& Out, uint16_t V) const {
    if (FLittle) {
      Out.push_back(uint8_t(V));
      Out.push_back(uint8_t(V >> 8));
    } else {
      Out.push_back(uint8_t(V >> 8));
      Out.push_back(uint8_t(V));
    }
  }
  void Put32(std::vector<uint8_t>& Out, uint32_t V) const {
    for (int I = 0; I < 4; ++I) Out.push_back(uint8_t(V >> (FLittle ? 8 * I : 24 - 8 * I)));
  }

private:
  struct TEntry {
    uint16_t Type = 0;
    uint32_t Count = 0;
    std::vector<uint8_t> Bytes;
    bool OutOfLine = false;
    std::optional<uint32_t> Value;
  };
  struct TPage {
    std::map<uint16_t, TEntry> Entries;
    std::vector<std::vector<uint8_t>> Blocks;
    bool TileBlocks = false;
    bool ShortArrays = false;
  };

  TPage& Page() { return FCurrent ? FPages[*FCurrent] : FPages.back(); }

  // The value field as the 32-bit number a reader of this byte order loads.
  uint32_t FieldValue(const std::vector<uint8_t>& Field) const {
    uint32_t V = 0;
    for (int I = 0; I < 4; ++I) V |= uint32_t(Field[I]) << (FLittle ? 8 * I : 24 - 8 * I);
    return V;
  }
  void PutField(std::vector<uint8_t>& Out, uint32_t V) const { Put32(Out, V); }
  void Patch32(std::vector<uint8_t>& Out, size_t At, uint32_t V) const {
    std::vector<uint8_t> Bytes;
    Put32(Bytes, V);
    std::copy(Bytes.begin(), Bytes.end(), Out.begin() + At);
  }

  bool FLittle;
  std::vector<TPage> FPages;
  std::optional<size_t> FCurrent;
  uint32_t FLastNext = 0;
  bool FCutLastNext = false;
};

} // namespace vellora::tifftest
