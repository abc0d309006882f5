#pragma once
// Cheap content tests for the formats the facade detects. Each reads a
// bounded number of bytes from the stream's position and puts the position back.

#include "imageio/Stream.h"

#include <cstdint>
#include <string_view>

namespace vellora::signature {

// The 12-byte stream headers the facade writes ("JFIF", "PCX2", "TIFF", then a
// zero byte), with more than 12 bytes from the position.
bool JfifTag(TStream& Stream);
bool Pcx2Tag(TStream& Stream);
bool TiffTag(TStream& Stream);
// "GIF", with more than 13 bytes from the position.
bool Gif(TStream& Stream);
// "PCX" and a zero byte, with more than 4 bytes from the position.
bool PcxName(TStream& Stream);
// "BM", with more than 14 bytes from the position.
bool Bmp(TStream& Stream);
// A PCX header's maker byte 10 and a version up to 5, with more than 128 bytes.
bool PcxBytes(TStream& Stream);
// "II" or "MM", with more than 8 bytes from the position.
bool TiffByteOrder(TStream& Stream);
// The PNG file signature's first four bytes.
bool Png(TStream& Stream);
// The same with more than 8 bytes from the position.
bool PngFile(TStream& Stream);
// A directory of icons (Type 1) or cursors (Type 2) whose every entry is plausible.
bool IconDirectory(TStream& Stream, uint16_t Type);
// An 18-byte TGA header of a type, depth and size this system reads; never a PNM header.
bool Tga(TStream& Stream);
// "P1" .. "P6" followed by a positive width and height.
bool Pnm(TStream& Stream);
// Offset of the first 0xFF 0xD8 0xFF within the next 100 positions, or -1.
int JpegStart(TStream& Stream);
// The JP2 signature box.
bool Jp2(TStream& Stream);
// A JPEG 2000 code stream: start of code stream, then the image size marker.
bool J2k(TStream& Stream);

} // namespace vellora::signature
