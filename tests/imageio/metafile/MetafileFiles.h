#pragma once
// Small Windows metafiles and enhanced metafiles written record by record,
// so that each test shows the drawing it holds.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace vellora::metafiletest {

struct TColour {
  uint8_t R = 0, G = 0, B = 0;
};

inline uint32_t ColourRef(TColour C) {
  return uint32_t(C.R) | uint32_t(C.G) << 8 | uint32_t(C.B) << 16;
}

inline void Put16(std::vector<uint8_t>& Out, int Value) {
  Out.push_back(uint8_t(Value));
  Out.push_back(uint8_t(Value >> 8));
}

inline void Put32(std::vector<uint8_t>& Out, int64_t Value) {
  for (int I = 0; I < 4; ++I) Out.push_back(uint8_t(Value >> (8 * I)));
}

// A Windows metafile in units of Inch a inch, its frame Width x Height from
// Left, Top; shapes in those units.
class TWmfFile {
public:
  TWmfFile(int Width, int Height, int Inch = 1440, int Left = 0, int Top = 0)
      : FWidth(Width), FHeight(Height), FInch(Inch), FLeft(Left), FTop(Top) {
    Record(0x020B, {Top, Left});     // window origin
    Record(0x020C, {Height, Width}); // window extent
    Record(0x02FA, {5, 0, 0, 0, 0}); // a pen that draws nothing
    Record(0x012D, {Object++});
  }

  void Rectangle(TColour Fill, int Left, int Top, int Right, int Bottom) {
    SelectBrush(Fill);
    Record(0x041B, {Bottom, Right, Top, Left});
    Record(0x01F0, {Object}); // deleted after its shape: the next brush takes its slot
  }

  // Points: x, y, x, y, ...
  void Polygon(TColour Fill, std::initializer_list<int> Points) {
    SelectBrush(Fill);
    std::vector<int> Params = {int(Points.size() / 2)};
    Params.insert(Params.end(), Points);
    Record(0x0324, Params);
    Record(0x01F0, {Object});
  }

  // With Placeable, the placeable header gives a frame of FrameWidth x
  // FrameHeight units (the drawing's own size by default).
  std::vector<uint8_t> Bytes(bool Placeable = true, int FrameWidth = -1,
                             int FrameHeight = -1) const {
    std::vector<uint8_t> Out;
    if (Placeable)
      PutPlaceable(Out, FrameWidth < 0 ? FWidth : FrameWidth,
                   FrameHeight < 0 ? FHeight : FrameHeight);
    std::vector<uint16_t> Words = FWords;
    Words.insert(Words.end(), {3, 0, 0}); // the end record
    Put16(Out, 1);
    Put16(Out, 9);
    Put16(Out, 0x0300);
    Put32(Out, int64_t(Words.size()) + 9);
    Put16(Out, Object + 1);
    Put32(Out, FMaxRecord);
    Put16(Out, 0);
    for (uint16_t Word : Words) Put16(Out, Word);
    return Out;
  }

private:
  void SelectBrush(TColour Fill) {
    const uint32_t Ref = ColourRef(Fill);
    Record(0x02FC, {0, int(Ref & 0xFFFF), int(Ref >> 16), 0}); // a solid brush
    Record(0x012D, {Object});
  }

  void Record(int Function, const std::vector<int>& Params) {
    const int Words = 3 + int(Params.size());
    FWords.push_back(uint16_t(Words));
    FWords.push_back(0);
    FWords.push_back(uint16_t(Function));
    for (int Param : Params) FWords.push_back(uint16_t(Param));
    FMaxRecord = std::max(FMaxRecord, Words);
  }

  void PutPlaceable(std::vector<uint8_t>& Out, int Width, int Height) const {
    const size_t Start = Out.size();
    Put32(Out, 0x9AC6CDD7);
    for (int Value : {0, FLeft, FTop, FLeft + Width, FTop + Height, FInch}) Put16(Out, Value);
    Put32(Out, 0);
    uint16_t Sum = 0;
    for (size_t I = Start; I < Out.size(); I += 2) Sum ^= uint16_t(Out[I] | Out[I + 1] << 8);
    Put16(Out, Sum);
  }

  int FWidth, FHeight, FInch, FLeft, FTop;
  int Object = 0;
  std::vector<uint16_t> FWords;
  int FMaxRecord = 0;
};

// An enhanced metafile of Width x Height device pixels, its frame in
// hundredths of a millimetre as the device at 96 dpi gives it unless told.
class TEmfFile {
public:
  TEmfFile(int Width, int Height) : FWidth(Width), FHeight(Height) {
    Record(37, {int64_t(0x80000008)}); // the stock pen that draws nothing
  }

  void Rectangle(TColour Fill, int Left, int Top, int Right, int Bottom) {
    Record(39, {1, 0, ColourRef(Fill), 0}); // a solid brush in slot 1
    Record(37, {1});
    Record(43, {Left, Top, Right, Bottom});
    Record(37, {int64_t(0x80000000)}); // the stock white brush, so slot 1 can go
    Record(40, {1});
  }

  void Ellipse(TColour Fill, int Left, int Top, int Right, int Bottom) {
    Record(39, {1, 0, ColourRef(Fill), 0});
    Record(37, {1});
    Record(42, {Left, Top, Right, Bottom});
    Record(37, {int64_t(0x80000000)});
    Record(40, {1});
  }

  std::vector<uint8_t> Bytes(int FrameRight = -1, int FrameBottom = -1) const {
    std::vector<uint8_t> Body = FBody;
    const size_t Records = FRecords + 2;
    for (int64_t Value : {14, 20, 0, 16, 20}) Put32(Body, Value); // the end record
    std::vector<uint8_t> Out;
    const int64_t Bytes = 88 + int64_t(Body.size());
    const int Right = FrameRight >= 0 ? FrameRight : (FWidth * 2540 + 48) / 96;
    const int Bottom = FrameBottom >= 0 ? FrameBottom : (FHeight * 2540 + 48) / 96;
    for (int64_t Value : {int64_t(1), int64_t(88), int64_t(0), int64_t(0), int64_t(FWidth),
                          int64_t(FHeight), int64_t(0), int64_t(0), int64_t(Right), int64_t(Bottom),
                          int64_t(0x464D4520), int64_t(0x10000), Bytes, int64_t(Records)})
      Put32(Out, Value);
    Put16(Out, 2); // handles: the table's slot 0 and the brush
    Put16(Out, 0);
    for (int64_t Value : {0, 0, 0}) Put32(Out, Value); // no description, no palette
    // The reference device: 96 dpi on a 1920 x 1080 screen.
    for (int64_t Value : {1920, 1080, 508, 286}) Put32(Out, Value);
    Out.insert(Out.end(), Body.begin(), Body.end());
    return Out;
  }

private:
  void Record(int Type, std::initializer_list<int64_t> Params) {
    Put32(FBody, Type);
    Put32(FBody, 8 + 4 * int64_t(Params.size()));
    for (int64_t Param : Params) Put32(FBody, Param);
    ++FRecords;
  }

  int FWidth, FHeight;
  std::vector<uint8_t> FBody;
  size_t FRecords = 0;
};

} // namespace vellora::metafiletest
