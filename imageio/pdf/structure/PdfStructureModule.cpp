// The PDF library's part of the image layer, as a module of its own: the
// document's pages, what each one draws, and the image an image page is.
// Everything it reads from a file is bounded: the page tree is the library's
// own walk, content is read up to a budget, forms are followed only so deep.
//
// Kept to C++17: the fuzzing compiler cannot take the library's headers in
// its C++20 mode.

#include "imageio/pdf/structure/PdfStructureSeam.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_QPDFTokenizer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Decoded content read of one page, its forms included: far beyond any
// page's own, and it bounds what a compressed bomb can cost.
constexpr size_t ContentBudget = size_t(64) << 20;
// Forms inside forms, and forms drawn in all, that one page may take.
constexpr int MaxFormDepth = 12;
constexpr int MaxFormsDrawn = 4096;
// An image covers the page when each of its edges is this close to the
// page's: a fraction of the page's side, or a point, whichever is more.
constexpr double CoverTolerance = 0.01;

// Copies Why into the caller's buffer, cut to ReasonSize - 1 bytes so that the closing NUL fits:
// with room for 8, "password" arrives as "passwor". A missing or empty buffer is left alone.
void CopyReason(const std::string& Why, char* Reason, size_t ReasonSize) {
  if (!Reason || ReasonSize == 0) return;
  const size_t N = std::min(Why.size(), ReasonSize - 1);
  std::memcpy(Reason, Why.data(), N);
  Reason[N] = '\0';
}

// Kept apart from the library's own errors so that Describe and DescribeSpace can catch just this
// one and go on with a lesser answer.
class EContentBudget : public std::runtime_error {
public:
  EContentBudget() : std::runtime_error("the page's content is beyond the budget") {}
};

// Collects a stream's decoded bytes while the page's budget lasts. The
// library takes what a pipeline throws for a damaged stream and goes on, so
// Pipe tells the overflow again once the stream is done.
class TBoundedCollector : public Pipeline {
public:
  TBoundedCollector(std::string& Out, size_t& Left)
      : Pipeline("bounded content", nullptr), FOut(Out), FLeft(Left) {}
  // Length is checked before anything is taken, so Out never grows past the budget. Left is the
  // caller's own counter, and zeroing it on overflow makes later non-empty writes against the same
  // budget fail too.
  void write(unsigned char const* Data, size_t Length) override {
    if (Length > FLeft) {
      FLeft = 0;
      FExceeded = true;
      throw EContentBudget();
    }
    FLeft -= Length;
    FOut.append(reinterpret_cast<const char*>(Data), Length);
  }
  void finish() override {}

  // Appends Stream's decoded data to Out; raises EContentBudget beyond the budget.
  static void Pipe(QPDFObjectHandle Stream, std::string& Out, size_t& Left) {
    TBoundedCollector Collector(Out, Left);
    try {
      Stream.pipeStreamData(&Collector, 0, qpdf_dl_generalized, true);
    } catch (const EContentBudget&) {
    }
    // The flag outlives whatever the library did with the exception, so the overflow is raised
    // here whether or not it came through pipeStreamData.
    if (Collector.FExceeded) throw EContentBudget();
  }

private:
  std::string& FOut;
  size_t& FLeft;
  bool FExceeded = false;
};

// An affine map in PDF's order: x' = A*x + C*y + E and y' = B*x + D*y + F. The defaults are the
// identity.
struct TMatrix {
  double A = 1, B = 0, C = 0, D = 1, E = 0, F = 0;
  // This matrix applied first, then Outer.
  TMatrix Then(const TMatrix& O) const {
    // The product for row vectors, so the order matters. Doubling with a shift of 5 in x, then
    // tripling with a shift of 10, gives A = 2 * 3 = 6 and E = 5 * 3 + 10 = 25.
    return {A * O.A + B * O.C, A * O.B + B * O.D,       C * O.A + D * O.C,
            C * O.B + D * O.D, E * O.A + F * O.C + O.E, E * O.B + F * O.D + O.F};
  }
};

struct TBox {
  double X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
  double Width() const { return X1 - X0; }
  double Height() const { return Y1 - Y0; }
};

// Side is the page's extent along the axis compared: 612 points allow a gap of 6.12, while below
// 100 points the fixed single point is the larger allowance.
bool Near(double A, double B, double Side) {
  return std::fabs(A - B) <= std::max(1.0, Side * CoverTolerance);
}

// The unit square an image fills, upright and unmirrored, over the page's box.
bool CoversUpright(const TMatrix& M, const TBox& Page) {
  // With B and C zero the unit square lands on the box from (E, F) to (E + A, F + D), so comparing
  // these two corners is enough. Rotation or skew shows in B or C, mirroring in a negative A or D.
  if (M.B != 0 || M.C != 0 || M.A <= 0 || M.D <= 0) return false;
  return Near(M.E, Page.X0, Page.Width()) && Near(M.F, Page.Y0, Page.Height()) &&
         Near(M.E + M.A, Page.X1, Page.Width()) && Near(M.F + M.D, Page.Y1, Page.Height());
}

// What a page's content does, as far as telling a scanned page goes.
struct TDrawn {
  bool Text = false;
  bool Other = false; // paths, shadings, inline images, forms, more than one image
  // Counts the images drawn, though just the first is kept in Image and ImagePlace; a count other
  // than 1 rules out an image page.
  int Images = 0;
  QPDFObjectHandle Image;
  TMatrix ImagePlace;
};

bool IsNumber(const QPDFTokenizer::Token& Token) {
  return Token.getType() == QPDFTokenizer::tt_integer || Token.getType() == QPDFTokenizer::tt_real;
}

bool OneOf(const std::string& Word, std::initializer_list<const char*> Words) {
  for (const char* W : Words)
    if (Word == W) return true;
  return false;
}

class TContentScan;

// Reads the tokens of one content stream (a page's or a form's).
class TContentFilter : public QPDFObjectHandle::TokenFilter {
public:
  // Base is the matrix in force where the stream starts: the identity for a page, the form's own
  // matrix followed by the drawing stream's for a form. Positions therefore come out in the page's
  // coordinates at any depth.
  TContentFilter(TContentScan& Scan, QPDFObjectHandle Resources, const TMatrix& Base, int Depth)
      : FScan(Scan), FResources(Resources), FDepth(Depth) {
    FMatrix = Base;
  }
  void handleToken(QPDFTokenizer::Token const& Token) override;

private:
  void Operator(const std::string& Word);
  void DrawXObject();

  TContentScan& FScan;
  QPDFObjectHandle FResources;
  int FDepth;
  TMatrix FMatrix;
  // Matrices put aside by q for the matching Q. Each stream's filter has its own stack, so
  // unbalanced operators in a form cannot disturb the stream that draws it.
  std::vector<TMatrix> FSaved;
  std::vector<double> FNumbers;
  std::string FName;
};

// The state of one page's scan, shared by the page's content and the forms drawn from it: the
// findings, the remaining byte and form budgets, and the forms now being read. It recurses through
// TContentFilter::DrawXObject, which calls Scan again for a form.
class TContentScan {
public:
  TDrawn Drawn;
  size_t Left = ContentBudget;
  int FormsLeft = MaxFormsDrawn;
  // The forms open on the current path, not those ever seen: a form may be drawn repeatedly side
  // by side, but not inside itself.
  std::set<QPDFObjGen> FormPath;

  // Joins the streams before reading them, since a page's content may be split over several and a
  // q in one may be closed by a Q in the next. Entries that are no streams, such as the null of a
  // page without content, are passed over.
  void Scan(std::vector<QPDFObjectHandle> Streams, QPDFObjectHandle Resources, const TMatrix& Base,
            int Depth) {
    std::string Content;
    for (QPDFObjectHandle& Stream : Streams) {
      if (!Stream.isStream()) continue;
      TBoundedCollector::Pipe(Stream, Content, Left);
      // Operators never run on across streams.
      Content += '\n';
    }
    TContentFilter Filter(*this, Resources, Base, Depth);
    Pl_QPDFTokenizer Tokenizer("content", &Filter);
    Tokenizer.write(reinterpret_cast<const unsigned char*>(Content.data()), Content.size());
    // Ends the input, so that the filter has seen the tokens up to the last before its findings
    // are used.
    Tokenizer.finish();
  }
};

// Operands come before their operator in PDF content, so numbers and the latest name are gathered
// until a word arrives, then used and dropped. Nothing carries over from one operator to the next.
void TContentFilter::handleToken(QPDFTokenizer::Token const& Token) {
  switch (Token.getType()) {
  case QPDFTokenizer::tt_word:
    Operator(Token.getValue());
    FNumbers.clear();
    FName.clear();
    return;
  case QPDFTokenizer::tt_inline_image:
    FScan.Drawn.Other = true;
    return;
  case QPDFTokenizer::tt_name:
    FName = Token.getValue();
    return;
  case QPDFTokenizer::tt_space:
  case QPDFTokenizer::tt_comment:
    return;
  default:
    if (IsNumber(Token)) FNumbers.push_back(std::strtod(Token.getValue().c_str(), nullptr));
    // Six numbers are the most an operator read here needs (cm), so the oldest gives way. This
    // also keeps a long TJ array from piling up its spacing numbers.
    if (FNumbers.size() > 6) FNumbers.erase(FNumbers.begin());
  }
}

// Follows just what decides the page's kind: the matrix through q, Q and cm, the XObjects drawn,
// and whether text or other marks are painted. Other operators are ignored.
void TContentFilter::Operator(const std::string& Word) {
  if (Word == "q") {
    FSaved.push_back(FMatrix);
  } else if (Word == "Q") {
    // A Q without its q leaves the matrix as it is.
    if (!FSaved.empty()) {
      FMatrix = FSaved.back();
      FSaved.pop_back();
    }
  } else if (Word == "cm") {
    if (FNumbers.size() == 6) {
      const TMatrix M{FNumbers[0], FNumbers[1], FNumbers[2], FNumbers[3], FNumbers[4], FNumbers[5]};
      // The new matrix applies first and the current one after it. In the other order, an image
      // scaled after a shift would have the shift scaled as well.
      FMatrix = M.Then(FMatrix);
    }
  } else if (Word == "Do") {
    DrawXObject();
  } else if (OneOf(Word, {"Tj", "TJ", "'", "\""})) {
    FScan.Drawn.Text = true;
  } else if (OneOf(Word, {"S", "s", "f", "F", "f*", "B", "B*", "b", "b*", "sh", "BI"})) {
    FScan.Drawn.Other = true;
  }
}

std::vector<QPDFObjectHandle> StreamsOf(QPDFObjectHandle Contents) {
  if (Contents.isArray()) return Contents.getArrayAsVector();
  return {Contents};
}

// The form's map into the space of the stream that draws it; the identity when /Matrix is missing
// or malformed.
TMatrix MatrixOf(QPDFObjectHandle Form) {
  QPDFObjectHandle M = Form.getDict().getKey("/Matrix");
  if (!M.isMatrix()) return {};
  const QPDFObjectHandle::Matrix V = M.getArrayAsMatrix();
  return {V.a, V.b, V.c, V.d, V.e, V.f};
}

// Looks the last name up among the resources and either records an image or reads a form through a
// nested Scan. A name that leads to no stream draws nothing and changes no finding.
void TContentFilter::DrawXObject() {
  if (FName.empty() || !FResources.isDictionary()) return;
  QPDFObjectHandle XObjects = FResources.getKey("/XObject");
  if (!XObjects.isDictionary()) return;
  QPDFObjectHandle Object = XObjects.getKey(FName);
  if (!Object.isStream()) return;
  const std::string Subtype = Object.getDict().getKey("/Subtype").isName()
                                  ? Object.getDict().getKey("/Subtype").getName()
                                  : std::string();
  if (Subtype == "/Image") {
    if (++FScan.Drawn.Images == 1) {
      FScan.Drawn.Image = Object;
      FScan.Drawn.ImagePlace = FMatrix;
    }
    return;
  }
  if (Subtype != "/Form") return;
  // Set before the limits below are looked at, so that a page drawing a form is never taken for an
  // image page, even when the form itself goes unread.
  FScan.Drawn.Other = true;
  // Only text is of interest inside a form: once it is found, the rest is too.
  if (FScan.Drawn.Text || FDepth >= MaxFormDepth || FScan.FormsLeft <= 0) return;
  const QPDFObjGen Id = Object.getObjGen();
  // The insertion fails when this form is already being read further up, which ends a cycle such
  // as form A drawing B and B drawing A.
  if (!FScan.FormPath.insert(Id).second) return;
  --FScan.FormsLeft;
  QPDFObjectHandle Resources = Object.getDict().getKey("/Resources");
  // A form without a resource dictionary of its own looks names up in that of the stream drawing
  // it.
  FScan.Scan({Object}, Resources.isDictionary() ? Resources : FResources,
             MatrixOf(Object).Then(FMatrix), FDepth + 1);
  // Taken off the path again so that a later Do of the same form is read too. An overflow skips
  // this, but it also ends the whole page's scan.
  FScan.FormPath.erase(Id);
}

// Orders the corners, since a rectangle may name any two opposite ones: [612 792 0 0] becomes 0,
// 0, 612, 792. Anything that is no rectangle counts as a US Letter page, in points.
TBox BoxOf(QPDFObjectHandle Rectangle) {
  if (!Rectangle.isRectangle()) return {0, 0, 612, 792};
  const QPDFObjectHandle::Rectangle R = Rectangle.getArrayAsRectangle();
  return {std::min(R.llx, R.urx), std::min(R.lly, R.ury), std::max(R.llx, R.urx),
          std::max(R.lly, R.ury)};
}

// The crop box as far as it lies within the media box; the media box when
// nothing of it does.
TBox ShownBox(QPDFPageObjectHelper& Page) {
  const TBox Media = BoxOf(Page.getMediaBox());
  QPDFObjectHandle Crop = Page.getAttribute("/CropBox", false);
  if (!Crop.isRectangle()) return Media;
  const TBox C = BoxOf(Crop);
  // The overlap of the two boxes: a crop from -10 to 600 on a medium from 0 to 612 gives 0 to 600.
  // Boxes that do not meet give a width or height of zero or less, which the check below catches.
  const TBox Both{std::max(C.X0, Media.X0), std::max(C.Y0, Media.Y0), std::min(C.X1, Media.X1),
                  std::min(C.Y1, Media.Y1)};
  return Both.Width() > 0 && Both.Height() > 0 ? Both : Media;
}

// Brings the turn into 0, 90, 180 or 270: -90 becomes 270 and 450 becomes 90, while 45, being no
// quarter turn, counts as 0.
int RotateOf(QPDFPageObjectHelper& Page) {
  QPDFObjectHandle Rotate = Page.getAttribute("/Rotate", false);
  if (!Rotate.isInteger()) return 0;
  const long long Value = Rotate.getIntValue() % 360;
  const int Turn = int(Value < 0 ? Value + 360 : Value);
  return Turn % 90 == 0 ? Turn : 0;
}

// What is remembered of a page once Describe is done with it. Image is set only for an image page.
struct TPage {
  bool Read = false;
  VelloraPdfPage Facts{};
  QPDFObjectHandle Image;
};

// What the opaque handle points to. Pdf stands first and so is destroyed last, after the page
// helpers and object handles that refer to it.
struct TDocument {
  QPDF Pdf;
  std::vector<QPDFPageObjectHelper> Pages;
  std::vector<TPage> Described;
  // ImageData and Lookup own the bytes that a VelloraPdfImage points into; describing another
  // image replaces them, which ends the life of the earlier pointers.
  std::shared_ptr<Buffer> ImageData;
  std::string Lookup;
};

// Works out a page's facts on first demand and keeps them, so that asking for facts and then for
// the image scans the content once. Index must be within the page list.
void Describe(TDocument& Document, int Index) {
  TPage& Page = Document.Described[size_t(Index)];
  if (Page.Read) return;
  QPDFPageObjectHelper& Helper = Document.Pages[size_t(Index)];
  const TBox Box = ShownBox(Helper);
  const int Rotate = RotateOf(Helper);
  const bool Quarter = Rotate == 90 || Rotate == 270;
  TContentScan Scan;
  try {
    Scan.Scan(StreamsOf(Helper.getObjectHandle().getKey("/Contents")),
              Helper.getAttribute("/Resources", false), TMatrix{}, 0);
  } catch (const EContentBudget&) {
    // A page too big to be read to its end can't be shown to be a lone image, so it counts as
    // having other content. Text found before the overflow still counts.
    Scan.Drawn.Other = true;
  }
  const TDrawn& D = Scan.Drawn;
  // The placement is compared with the unturned box, because content is drawn in coordinates that
  // /Rotate does not touch.
  const bool ImagePage = !D.Text && !D.Other && D.Images == 1 && CoversUpright(D.ImagePlace, Box);
  // A quarter turn swaps the sides: 612 by 792 with Rotate 90 is reported as 792 by 612.
  Page.Facts = {Quarter ? Box.Height() : Box.Width(), Quarter ? Box.Width() : Box.Height(), Rotate,
                D.Text ? 1 : 0, ImagePage ? 1 : 0};
  if (ImagePage) Page.Image = D.Image;
  // Set last: when something above throws, the page stays unread and the next call starts over.
  Page.Read = true;
}

std::string NameOf(QPDFObjectHandle Object) {
  return Object.isName() ? Object.getName() : std::string();
}

// Default stands in for a missing key, a value that is no integer, and a Dictionary that is none,
// so callers may pass on whatever a lookup gave them.
int IntOf(QPDFObjectHandle Dictionary, const char* Key, int Default) {
  if (!Dictionary.isDictionary()) return Default;
  QPDFObjectHandle Value = Dictionary.getKey(Key);
  if (!Value.isInteger()) return Default;
  // A value beyond an int is absurd for every key read here: -1 stands for it.
  const long long V = Value.getIntValue();
  return V < INT_MIN || V > INT_MAX ? -1 : int(V);
}

bool BoolOf(QPDFObjectHandle Dictionary, const char* Key) {
  if (!Dictionary.isDictionary()) return false;
  QPDFObjectHandle Value = Dictionary.getKey(Key);
  return Value.isBool() && Value.getBoolValue();
}

// A one-element array stands for its element.
QPDFObjectHandle Single(QPDFObjectHandle Object) {
  if (Object.isArray() && Object.getArrayNItems() == 1) return Object.getArrayItem(0);
  return Object;
}

// Tells a single filter by its full or short name. A chain of two or more is still an array here,
// has no name, and so ends as the other filter.
int FilterOf(QPDFObjectHandle Filter) {
  if (Filter.isNull()) return VelloraPdfNoFilter;
  Filter = Single(Filter);
  if (Filter.isArray() && Filter.getArrayNItems() == 0) return VelloraPdfNoFilter;
  const std::string Name = NameOf(Filter);
  if (Name == "/FlateDecode" || Name == "/Fl") return VelloraPdfFlate;
  if (Name == "/DCTDecode" || Name == "/DCT") return VelloraPdfDct;
  if (Name == "/CCITTFaxDecode" || Name == "/CCF") return VelloraPdfCcitt;
  return VelloraPdfOtherFilter;
}

// Grey or colour of a base space; 0 for any other.
int ComponentsOf(QPDFObjectHandle Space) {
  Space = Single(Space);
  const std::string Name = NameOf(Space.isArray() ? Space.getArrayItem(0) : Space);
  if (Name == "/DeviceGray" || Name == "/CalGray" || Name == "/G") return 1;
  if (Name == "/DeviceRGB" || Name == "/CalRGB" || Name == "/RGB") return 3;
  // An ICC profile's stream gives its number of components in /N. Just 1 and 3 are accepted, so a
  // four-component CMYK profile gives 0 and ends as another space.
  if (Name == "/ICCBased" && Space.getArrayNItems() >= 2) {
    QPDFObjectHandle Profile = Space.getArrayItem(1);
    const int N = Profile.isStream() ? IntOf(Profile.getDict(), "/N", 0) : 0;
    return N == 1 || N == 3 ? N : 0;
  }
  return 0;
}

// An Indexed palette may be a string or a stream; the stream is decoded within Left, and anything
// else gives an empty palette.
std::string LookupOf(QPDFObjectHandle Lookup, size_t& Left) {
  if (Lookup.isString()) return Lookup.getStringValue();
  if (!Lookup.isStream()) return {};
  std::string Bytes;
  TBoundedCollector::Pipe(Lookup, Bytes, Left);
  return Bytes;
}

// Sorts the space into grey, RGB, indexed or other. For an indexed one it also fills in the base's
// components, the highest index and the palette, whose bytes Document keeps.
void DescribeSpace(TDocument& Document, QPDFObjectHandle Space, VelloraPdfImage& Image) {
  Space = Single(Space);
  if (const int N = ComponentsOf(Space)) {
    Image.ColourSpace = N == 1 ? VelloraPdfGrey : VelloraPdfRgb;
    return;
  }
  // Stands unless the space proves to be a well-formed Indexed array: the name, the base, an
  // integer highest index and the palette.
  Image.ColourSpace = VelloraPdfOtherSpace;
  const bool Indexed =
      Space.isArray() && Space.getArrayNItems() == 4 &&
      (NameOf(Space.getArrayItem(0)) == "/Indexed" || NameOf(Space.getArrayItem(0)) == "/I");
  if (!Indexed || !Space.getArrayItem(2).isInteger()) return;
  Image.ColourSpace = VelloraPdfIndexed;
  Image.BaseComponents = ComponentsOf(Space.getArrayItem(1));
  const long long High = Space.getArrayItem(2).getIntValue();
  // Brought into range before narrowing to int: 1000 becomes 255, and any negative value becomes
  // -1.
  Image.HighValue = int(std::clamp<long long>(High, -1, 255));
  // A palette of 256 colours is 768 bytes: more is never looked at.
  size_t Left = 768;
  try {
    Document.Lookup = LookupOf(Space.getArrayItem(3), Left);
  } catch (const EContentBudget&) {
    Document.Lookup.clear();
  }
  // Taken after Lookup has its final content, since assigning to the string may move its bytes.
  Image.Lookup = reinterpret_cast<const unsigned char*>(Document.Lookup.data());
  Image.LookupSize = Document.Lookup.size();
}

void DescribeDecode(QPDFObjectHandle Decode, VelloraPdfImage& Image) {
  if (!Decode.isArray() || Decode.getArrayNItems() > 8) return;
  const int N = Decode.getArrayNItems();
  for (int I = 0; I < N; ++I) {
    QPDFObjectHandle Item = Decode.getArrayItem(I);
    if (!Item.isNumber()) return;
    Image.Decode[I] = Item.getNumericValue();
  }
  // Set only once every entry has proved a number: [1 0] gives a count of 2, while an array with a
  // name in it leaves 0, and any values already stored are not to be used.
  Image.DecodeCount = N;
}

// Reads the fax and the predictor parameters alike, whatever the filter; those that don't belong
// to it are for the reader to ignore. Parameters that are no dictionary give the defaults.
void DescribeParameters(QPDFObjectHandle Parms, VelloraPdfImage& Image) {
  Parms = Single(Parms);
  Image.K = IntOf(Parms, "/K", 0);
  // The two filters share this key but not its default, 1728 for fax data and 1 for a predictor,
  // so Image.Filter must be set before this runs.
  Image.Columns = IntOf(Parms, "/Columns", Image.Filter == VelloraPdfCcitt ? 1728 : 1);
  Image.Rows = IntOf(Parms, "/Rows", 0);
  Image.BlackIs1 = BoolOf(Parms, "/BlackIs1");
  Image.EncodedByteAlign = BoolOf(Parms, "/EncodedByteAlign");
  Image.Predictor = IntOf(Parms, "/Predictor", 1);
  Image.Colors = IntOf(Parms, "/Colors", 1);
  Image.PredictorBits = IntOf(Parms, "/BitsPerComponent", 8);
  Image.PredictorColumns = Image.Columns;
}

// Fills Image from the stream's dictionary and hands out the data still encoded, leaving the
// decoding to the caller. Starting from a zeroed struct keeps values of an earlier image from
// showing through.
void DescribeImage(TDocument& Document, QPDFObjectHandle Object, VelloraPdfImage& Image) {
  Image = VelloraPdfImage{};
  QPDFObjectHandle Dict = Object.getDict();
  Image.Width = IntOf(Dict, "/Width", 0);
  Image.Height = IntOf(Dict, "/Height", 0);
  Image.ImageMask = BoolOf(Dict, "/ImageMask");
  // A mask has one bit per pixel by definition and no colour space, so neither is read from its
  // dictionary.
  Image.BitsPerComponent = Image.ImageMask ? 1 : IntOf(Dict, "/BitsPerComponent", 0);
  if (!Image.ImageMask) DescribeSpace(Document, Dict.getKey("/ColorSpace"), Image);
  DescribeDecode(Dict.getKey("/Decode"), Image);
  Image.HasMask = Dict.hasKey("/SMask") || Dict.hasKey("/Mask");
  Image.Filter = FilterOf(Dict.getKey("/Filter"));
  DescribeParameters(Dict.getKey("/DecodeParms"), Image);
  // Held by Document, because Image.Data is a bare pointer that has to stay good after this
  // returns.
  Document.ImageData = Object.getRawStreamData();
  Image.Data = Document.ImageData->getBuffer();
  Image.Size = Document.ImageData->getSize();
}

// A password gets a plain sentence of its own; other errors carry the library's detail.
std::string OpenReason(const QPDFExc& Error) {
  if (Error.getErrorCode() == qpdf_e_password) return "the PDF is protected by a password";
  return "the PDF cannot be read: " + Error.getMessageDetail();
}

} // namespace

// Opens the document and lists its pages, but reads no page's content yet. On success the caller
// owns the handle and gives it back through VelloraPdfClose; on failure the unique_ptr has freed
// what was built.
extern "C" __attribute__((visibility("default"))) void*
VelloraPdfOpen(const unsigned char* Data, size_t Size, char* Reason, size_t ReasonSize) {
  try {
    auto Document = std::make_unique<TDocument>();
    // Set before the file is processed, so that the library doesn't print its warnings about a
    // damaged file to the program's error output.
    Document->Pdf.setSuppressWarnings(true);
    Document->Pdf.processMemoryFile("document", reinterpret_cast<const char*>(Data), Size);
    Document->Pages = QPDFPageDocumentHelper(Document->Pdf).getAllPages();
    if (Document->Pages.empty()) {
      CopyReason("the PDF has no pages", Reason, ReasonSize);
      return nullptr;
    }
    // One unread entry per page, so that Described and Pages share their indices.
    Document->Described.resize(Document->Pages.size());
    return Document.release();
  } catch (const QPDFExc& Error) {
    // QPDFExc is itself a std::exception, so it must be caught first for its error code to be
    // seen.
    CopyReason(OpenReason(Error), Reason, ReasonSize);
  } catch (const std::bad_alloc&) {
    CopyReason("the PDF needs more memory than there is", Reason, ReasonSize);
  } catch (const std::exception& Error) {
    CopyReason(std::string("the PDF cannot be read: ") + Error.what(), Reason, ReasonSize);
  }
  return nullptr;
}

extern "C" __attribute__((visibility("default"))) int VelloraPdfPageCount(void* Document) {
  return int(static_cast<TDocument*>(Document)->Pages.size());
}

// Copies the remembered facts out, describing the page first if need be. Exceptions end here as a
// text and a 0, with the page counted from 1: Index 0 is reported as "page 1".
extern "C" __attribute__((visibility("default"))) int VelloraPdfPageFacts(void* Handle, int Index,
                                                                          VelloraPdfPage* Page,
                                                                          char* Reason,
                                                                          size_t ReasonSize) {
  auto& Document = *static_cast<TDocument*>(Handle);
  try {
    Describe(Document, Index);
    *Page = Document.Described[size_t(Index)].Facts;
    return 1;
  } catch (const std::exception& Error) {
    CopyReason(std::string("page ") + std::to_string(Index + 1) +
                   " cannot be read: " + Error.what(),
               Reason, ReasonSize);
  }
  return 0;
}

extern "C" __attribute__((visibility("default"))) int VelloraPdfPageImage(void* Handle, int Index,
                                                                          VelloraPdfImage* Image,
                                                                          char* Reason,
                                                                          size_t ReasonSize) {
  auto& Document = *static_cast<TDocument*>(Handle);
  try {
    // Makes the call independent of an earlier one for the facts; an already described page costs
    // nothing more.
    Describe(Document, Index);
    const TPage& Page = Document.Described[size_t(Index)];
    if (!Page.Facts.IsImagePage) {
      CopyReason("page " + std::to_string(Index + 1) + " is no image page", Reason, ReasonSize);
      return 0;
    }
    // May throw after filling part of Image, so the struct is meaningful only when 1 is returned.
    DescribeImage(Document, Page.Image, *Image);
    return 1;
  } catch (const std::exception& Error) {
    CopyReason(std::string("the image of page ") + std::to_string(Index + 1) +
                   " cannot be read: " + Error.what(),
               Reason, ReasonSize);
  }
  return 0;
}

// Also frees the palette and data bytes that the last described image points to.
extern "C" __attribute__((visibility("default"))) void VelloraPdfClose(void* Document) {
  delete static_cast<TDocument*>(Document);
}
