#pragma once
// Between the image layer and its PDF structure module (vellora-pdf-read.so):
// plain C types only, since a program and the module may each carry a C++
// runtime of their own. Nothing thrown crosses it.

#include <stddef.h>

extern "C" {

struct VelloraPdfPage {
  double WidthPt, HeightPt; // as shown: the crop box, turned by Rotate
  int Rotate;               // 0, 90, 180 or 270
  int HasText, IsImagePage;
};

enum VelloraPdfFilter {
  VelloraPdfNoFilter = 0,
  VelloraPdfFlate = 1,
  VelloraPdfDct = 2,
  VelloraPdfCcitt = 3,
  VelloraPdfOtherFilter = 4, // or a chain of filters
};

enum VelloraPdfSpace {
  VelloraPdfGrey = 0, // DeviceGray, CalGray, ICCBased of one component
  VelloraPdfRgb = 1,  // DeviceRGB, CalRGB, ICCBased of three
  VelloraPdfIndexed = 2,
  VelloraPdfOtherSpace = 3,
};

// The one image an image page draws, as its dictionary gives it; a key the
// dictionary lacks holds its default. Lookup and Data stay valid until the
// next image is asked for or the document is closed.
struct VelloraPdfImage {
  int Width, Height, BitsPerComponent, ImageMask;
  int ColourSpace;    // VelloraPdfSpace; 0 for an image mask
  int BaseComponents; // of an Indexed space's base: 1 or 3, else 0 (another base)
  int HighValue;
  const unsigned char* Lookup;
  size_t LookupSize;
  int DecodeCount; // 0: no Decode array, or one that is not all numbers
  double Decode[8];
  int HasMask; // an SMask or a Mask
  int Filter;  // VelloraPdfFilter
  // CCITTFaxDecode's parameters
  int K, Columns, Rows, BlackIs1, EncodedByteAlign;
  // FlateDecode's predictor parameters
  int Predictor, Colors, PredictorBits, PredictorColumns;
  const unsigned char* Data; // the stream's data as the file holds them
  size_t Size;
};

// A document read from Data (which must outlive it), or NULL with Reason
// (a NUL-ended text) filled.
typedef void* VelloraPdfOpenFunction(const unsigned char* Data, size_t Size, char* Reason,
                                     size_t ReasonSize);
typedef int VelloraPdfPageCountFunction(void* Document);
// Page Index from 0; 0, with Reason filled, when it cannot be described.
typedef int VelloraPdfPageFactsFunction(void* Document, int Index, struct VelloraPdfPage* Page,
                                        char* Reason, size_t ReasonSize);
// The image of image page Index; 0, with Reason filled, when it is none.
typedef int VelloraPdfPageImageFunction(void* Document, int Index, struct VelloraPdfImage* Image,
                                        char* Reason, size_t ReasonSize);
typedef void VelloraPdfCloseFunction(void* Document);
}
