// The PostScript row of the codec registry: SaveFile writes a Level 2 file
// of one page of PsPaperWidth x PsPaperHeight points, the image fitted and
// centred on it, coded as PsCompression says, in ASCII85 so that the file
// stays 7-bit text; ".eps" makes it encapsulated (no page device, the image's
// bounding box).

#include "imageio/CodecRegistry.h"
#include "imageio/pdf/ImageCoding.h"

#include <cmath>

namespace vellora {

namespace {

// A DSC text as a PostScript string, so that no title can end the comment
// line or unbalance the string.
std::string PsString(const std::string& Text) {
  static constexpr char Octal[] = "01234567";
  std::string Out = "(";
  for (unsigned char C : Text) {
    if (C == '\\' || C == '(' || C == ')') {
      Out += '\\';
      Out += char(C);
    } else if (C < 32 || C > 126) {
      Out += '\\';
      Out += Octal[C >> 6];
      Out += Octal[(C >> 3) & 7];
      Out += Octal[C & 7];
    } else {
      Out += char(C);
    }
  }
  return Out + ")";
}

// ASCII85 in lines of at most 76 characters; a line never begins with '%',
// which DSC readers would take for a comment.
class TAscii85Lines {
public:
  explicit TAscii85Lines(std::string& Out) : FOut(Out) {}

  void Data(const std::vector<uint8_t>& Bytes) {
    size_t I = 0;
    for (; I + 4 <= Bytes.size(); I += 4) Group(&Bytes[I], 4);
    if (I < Bytes.size()) Group(&Bytes[I], Bytes.size() - I);
    FOut += "~>\n";
  }

private:
  void Group(const uint8_t* Bytes, size_t Count) {
    uint32_t Value = 0;
    for (size_t I = 0; I < 4; ++I) Value = Value << 8 | (I < Count ? Bytes[I] : 0);
    if (Count == 4 && Value == 0) return Put('z');
    char Digits[5];
    for (int I = 4; I >= 0; --I, Value /= 85) Digits[I] = char('!' + Value % 85);
    for (size_t I = 0; I < Count + 1; ++I) Put(Digits[I]);
  }
  void Put(char C) {
    if (FColumn == 76) {
      FOut += '\n';
      FColumn = 0;
    }
    if (FColumn == 0 && C == '%') FOut += ' ', ++FColumn;
    FOut += C;
    ++FColumn;
  }

  std::string& FOut;
  int FColumn = 0;
};

// A palette's hexadecimal string broken into short lines (DSC lines stay
// under 255 characters; a hexadecimal string ignores the breaks).
std::string InShortLines(const std::string& ColourSpace) {
  std::string Out;
  bool InHex = false;
  int Column = 0;
  for (char C : ColourSpace) {
    if (C == '<') InHex = true, Column = 0;
    if (C == '>') InHex = false;
    if (InHex && ++Column % 64 == 0) Out += '\n';
    Out += C;
  }
  return Out;
}

std::string DataSource(const TCodedImage& Image) {
  if (Image.Filter.empty()) return "Data";
  return "Data " + Image.DecodeParms + (Image.DecodeParms.empty() ? "" : " ") + "/" + Image.Filter +
         " filter";
}

// The image is read by a procedure that afterwards reads the data to their
// end, so that nothing a filter left unread reaches the interpreter.
std::string ImageProgram(const TCodedImage& Image, const TImagePlace& Place) {
  const std::string W = std::to_string(Image.Width), H = std::to_string(Image.Height);
  return "save\n2 dict begin\n" + PageNumber(Place.X) + " " + PageNumber(Place.Y) + " translate\n" +
         PageNumber(Place.Width) + " " + PageNumber(Place.Height) + " scale\n" +
         InShortLines(Image.ColourSpace) + " setcolorspace\n" +
         "/Data currentfile /ASCII85Decode filter def\n{ << /ImageType 1 /Width " + W +
         " /Height " + H + " /BitsPerComponent " + std::to_string(Image.BitsPerComponent) +
         "\n/Decode " + Image.Decode + " /ImageMatrix [" + W + " 0 0 -" + H + " 0 " + H +
         "]\n/DataSource " + DataSource(Image) + " >> image Data flushfile } exec\n";
}

std::string Comments(const TIOParams& Params, const TImagePlace& Place, bool Encapsulated) {
  const std::string Box = std::to_string(int(std::floor(Place.X))) + " " +
                          std::to_string(int(std::floor(Place.Y))) + " " +
                          std::to_string(int(std::ceil(Place.X + Place.Width))) + " " +
                          std::to_string(int(std::ceil(Place.Y + Place.Height)));
  const std::string HiResBox = PageNumber(Place.X) + " " + PageNumber(Place.Y) + " " +
                               PageNumber(Place.X + Place.Width) + " " +
                               PageNumber(Place.Y + Place.Height);
  return std::string(Encapsulated ? "%!PS-Adobe-3.0 EPSF-3.0\n" : "%!PS-Adobe-3.0\n") +
         "%%Creator: Vellora\n%%Title: " + PsString(Params.PsTitle) +
         "\n%%LanguageLevel: 2\n%%BoundingBox: " + Box + "\n%%HiResBoundingBox: " + HiResBox +
         "\n%%DocumentData: Clean7Bit\n%%Pages: 1\n%%EndComments\n";
}

std::string PageSetup(const TIOParams& Params) {
  return "%%BeginSetup\n<< /PageSize [" + std::to_string(Params.PsPaperWidth) + " " +
         std::to_string(Params.PsPaperHeight) + "] >> setpagedevice\n%%EndSetup\n";
}

// The facade hands a file's writer the file itself; only its name tells
// ".eps" from ".ps".
bool IsEncapsulated(const TStream& Stream) {
  const auto* File = dynamic_cast<const TFileStream*>(&Stream);
  return File && LowerExtension(File->FileName()) == ".eps";
}

void WritePs(TStream& Stream, TRasterBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
  const std::optional<TImageOnPaper> Placed =
      CodeImageOnPaper("PostScript", Params.PsPaperWidth, Params.PsPaperHeight, Bitmap, Params,
                       Params.PsCompression, TLosslessFilter::Lzw, Progress);
  if (!Placed) return;
  const TCodedImage& Image = Placed->Image;
  const TImagePlace& Place = Placed->Place;
  const bool Encapsulated = IsEncapsulated(Stream);
  std::string Text = Comments(Params, Place, Encapsulated);
  if (!Encapsulated) Text += PageSetup(Params);
  Text += "%%Page: 1 1\n" + ImageProgram(Image, Place);
  TAscii85Lines(Text).Data(Image.Data);
  Text += "end\nrestore\nshowpage\n%%Trailer\n%%EOF\n";
  if (!Stream.WriteAll(Text.data(), Text.size()))
    Progress.Fail("PostScript: the file could not be written in full");
}

} // namespace

void RegisterPsCodec() {
  RegisterCodec({.FileType = ftPs,
                 .Name = "PostScript",
                 .Description = "PostScript Level 2",
                 .Extensions = {{"ps"}, {"eps"}},
                 .Routes = roSave,
                 .TablePlace = 16,
                 .Write = WritePs});
}

} // namespace vellora
