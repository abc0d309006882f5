#include "tests/layering/Layering.h"

#include "platform/Files.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <filesystem>
#include <optional>
#include <set>

namespace vellora::layering {
namespace {

// A folder of the product and the folders it may include besides itself.
struct TLayer {
  std::string_view Folder;
  std::vector<std::string_view> MayInclude;
};

const std::vector<TLayer>& Layers() {
  static const std::vector<TLayer> Table = {
      {"platform", {}},
      {"raster", {"platform"}},
      {"imageio", {"raster", "platform"}},
      {"ocr", {"imageio", "raster", "platform"}},
      {"scan", {"imageio", "raster", "platform"}},
      {"app", {"ocr", "scan", "imageio", "raster", "platform"}},
      {"cli", {"ocr", "scan", "imageio", "raster", "platform"}},
  };
  return Table;
}

// Folders that may include anything and that product code never includes.
constexpr std::string_view TestFolders[] = {"tests", "bench", "fuzz"};

enum class TQtUse { None, Core, Any };

// Where Qt may be used. A key ending in '/' is a folder with everything in it,
// any other key one file's name without its extension (its header and its
// source). The longest key that matches a file decides; no key, no Qt.
struct TQtRoom {
  std::string_view Key;
  TQtUse Use;
};

constexpr TQtRoom QtRooms[] = {
    {"app/", TQtUse::Any},           // the window
    {"scan/FormScan", TQtUse::Any},  // the scan dialog
    {"scan/PageStrip", TQtUse::Any}, // its page strip
    // Qt below the window that predates this table, each in a target of its own.
    {"platform/QtUi", TQtUse::Any},               // vellora_platform_qt: the desktop's dialogs
    {"raster/QtImage", TQtUse::Any},              // vellora_raster_qt: pages as QImage
    {"scan/", TQtUse::Core},                      // vellora_scan: the hidden window's event loop
    {"scan/dsm/", TQtUse::None},                  // the source manager library links no Qt
    {"scan/dsm/SelectDialogModule", TQtUse::Any}, // its selection dialog, a module loaded on demand
    {"cli/ScanCommand", TQtUse::Core},            // vellora-cli scan runs the client's event loop
};

constexpr int64_t MaxSourceSize = 4 << 20; // far above any source of ours

std::string_view TopFolder(std::string_view Path) {
  return Path.substr(0, Path.find('/'));
}

const TLayer* LayerOf(std::string_view Folder) {
  auto It = std::find_if(Layers().begin(), Layers().end(),
                         [&](const TLayer& Layer) { return Layer.Folder == Folder; });
  return It == Layers().end() ? nullptr : &*It;
}

bool IsTestFolder(std::string_view Folder) {
  return std::find(std::begin(TestFolders), std::end(TestFolders), Folder) != std::end(TestFolders);
}

bool MayInclude(const TLayer& From, std::string_view Folder) {
  return std::find(From.MayInclude.begin(), From.MayInclude.end(), Folder) != From.MayInclude.end();
}

std::string_view Stem(std::string_view Path) {
  size_t Dot = Path.rfind('.');
  size_t Slash = Path.rfind('/');
  if (Dot == std::string_view::npos || (Slash != std::string_view::npos && Dot < Slash))
    return Path;
  return Path.substr(0, Dot);
}

bool RoomHolds(std::string_view Key, std::string_view File) {
  return Key.ends_with('/') ? File.starts_with(Key) : Stem(File) == Key;
}

TQtUse QtUseOf(std::string_view File) {
  const TQtRoom* Best = nullptr;
  for (const TQtRoom& Room : QtRooms)
    if (RoomHolds(Room.Key, File) && (!Best || Room.Key.size() > Best->Key.size())) Best = &Room;
  return Best ? Best->Use : TQtUse::None;
}

bool IsQtHeader(const TInclude& Include) {
  return Include.Angled && Include.Name.size() > 1 && Include.Name[0] == 'Q' &&
         std::isalpha(static_cast<unsigned char>(Include.Name[1]));
}

bool InQtCore(std::string_view Header, const TQtCoreLookup& IsQtCore) {
  size_t Slash = Header.find('/');
  if (Slash != std::string_view::npos) return Header.substr(0, Slash) == "QtCore";
  return IsQtCore(Header);
}

bool QtAllowed(TQtUse Use, std::string_view Header, const TQtCoreLookup& IsQtCore) {
  switch (Use) {
  case TQtUse::Any:
    return true;
  case TQtUse::Core:
    return InQtCore(Header, IsQtCore);
  case TQtUse::None:
    break;
  }
  return false;
}

std::string QtRule(TQtUse Use) {
  return Use == TQtUse::Core ? "only QtCore may be used here" : "no Qt below the window";
}

// The path the compiler opens for a project include of File: a quoted name is
// looked for beside File first, as the compiler does; anything else is taken
// from the source root.
std::string ResolvedPath(const TSourceTree& Tree, const std::string& File,
                         const TInclude& Include) {
  namespace fs = std::filesystem;
  if (!Include.Angled) {
    std::string Beside =
        (fs::path(File).parent_path() / Include.Name).lexically_normal().generic_string();
    bool Relative = Include.Name.find('/') == std::string::npos || Include.Name.starts_with("./") ||
                    Include.Name.starts_with("../");
    if (Relative || Tree.contains(Beside)) return Beside;
  }
  return fs::path(Include.Name).lexically_normal().generic_string();
}

// An include with the path it opens, empty for a Qt header.
struct TResolvedInclude {
  TInclude Include;
  std::string Path;
};

class TChecker {
public:
  TChecker(const TSourceTree& Tree, const TQtCoreLookup& IsQtCore) : FIsQtCore(IsQtCore) {
    for (const auto& [File, Text] : Tree)
      for (TInclude& Include : IncludesOf(Text)) {
        std::string Path = IsQtHeader(Include) ? "" : ResolvedPath(Tree, File, Include);
        FIncludes[File].push_back({std::move(Include), std::move(Path)});
      }
  }

  std::vector<TViolation> Run() {
    std::vector<TViolation> Violations;
    for (const auto& [File, Includes] : FIncludes) {
      const TLayer* From = LayerOf(TopFolder(File));
      if (!From) continue;
      for (const TResolvedInclude& Include : Includes) Check(File, *From, Include, Violations);
    }
    return Violations;
  }

private:
  const TQtCoreLookup& FIsQtCore;
  std::map<std::string, std::vector<TResolvedInclude>> FIncludes;
  std::map<std::string, std::set<std::string>> FQtReached;

  void Check(const std::string& File, const TLayer& From, const TResolvedInclude& Resolved,
             std::vector<TViolation>& Violations) {
    const TInclude& Include = Resolved.Include;
    TQtUse Use = QtUseOf(File);
    if (Resolved.Path.empty()) {
      if (!QtAllowed(Use, Include.Name, FIsQtCore))
        Violations.push_back(
            {File, Include.Line, "<" + Include.Name + ">", TBreach::Qt, QtRule(Use)});
      return;
    }
    std::string_view Folder = TopFolder(Resolved.Path);
    if (std::optional<TBreach> Breach = FolderBreach(From, Folder))
      Violations.push_back(
          {File, Include.Line, Include.Name, *Breach,
           std::string(From.Folder) + " may not include " + std::string(Folder) + "/"});
    for (const std::string& Qt : QtReachedFrom(Resolved.Path))
      if (!QtAllowed(Use, Qt, FIsQtCore)) {
        Violations.push_back({File, Include.Line, Include.Name, TBreach::Qt,
                              "brings in <" + Qt + ">: " + QtRule(Use)});
        break;
      }
  }

  static std::optional<TBreach> FolderBreach(const TLayer& From, std::string_view Folder) {
    if (Folder == From.Folder || MayInclude(From, Folder)) return std::nullopt;
    if (IsTestFolder(Folder)) return TBreach::TestCode;
    const TLayer* To = LayerOf(Folder);
    if (!To) return std::nullopt; // not a folder of ours
    return MayInclude(*To, From.Folder) ? TBreach::Upward : TBreach::Sideways;
  }

  // Every Qt header that Header includes, itself or through the project
  // headers it includes.
  const std::set<std::string>& QtReachedFrom(const std::string& Header) {
    auto Known = FQtReached.find(Header);
    if (Known != FQtReached.end()) return Known->second;
    std::set<std::string> Reached;
    std::set<std::string> Seen = {Header};
    std::deque<std::string> Open = {Header};
    while (!Open.empty()) {
      auto It = FIncludes.find(Open.front());
      Open.pop_front();
      if (It == FIncludes.end()) continue;
      for (const TResolvedInclude& Include : It->second) {
        if (Include.Path.empty())
          Reached.insert(Include.Include.Name);
        else if (Seen.insert(Include.Path).second)
          Open.push_back(Include.Path);
      }
    }
    return FQtReached[Header] = std::move(Reached);
  }
};

// The include on one line, when the line is an #include directive.
std::optional<TInclude> IncludeOnLine(std::string_view Line) {
  auto SkipBlanks = [&] {
    while (!Line.empty() && (Line.front() == ' ' || Line.front() == '\t')) Line.remove_prefix(1);
  };
  SkipBlanks();
  if (!Line.starts_with('#')) return std::nullopt;
  Line.remove_prefix(1);
  SkipBlanks();
  if (!Line.starts_with("include")) return std::nullopt;
  Line.remove_prefix(7);
  SkipBlanks();
  if (Line.empty() || (Line.front() != '"' && Line.front() != '<')) return std::nullopt;
  bool Angled = Line.front() == '<';
  size_t End = Line.find(Angled ? '>' : '"', 1);
  if (End == std::string_view::npos) return std::nullopt;
  return TInclude{std::string(Line.substr(1, End - 1)), Angled, 0};
}

bool IsSource(const std::filesystem::path& Path) {
  return Path.extension() == ".h" || Path.extension() == ".cpp";
}

} // namespace

std::vector<TInclude> IncludesOf(std::string_view Text) {
  std::vector<TInclude> Includes;
  int Number = 0;
  while (!Text.empty()) {
    size_t End = Text.find('\n');
    std::string_view Line = Text.substr(0, End);
    Text.remove_prefix(End == std::string_view::npos ? Text.size() : End + 1);
    ++Number;
    if (std::optional<TInclude> Include = IncludeOnLine(Line)) {
      Include->Line = Number;
      Includes.push_back(std::move(*Include));
    }
  }
  return Includes;
}

const std::vector<std::string_view>& ProductFolders() {
  static const std::vector<std::string_view> Folders = [] {
    std::vector<std::string_view> Names;
    for (const TLayer& Layer : Layers()) Names.push_back(Layer.Folder);
    return Names;
  }();
  return Folders;
}

TSourceTree ReadProductTree(const std::string& Root, std::vector<std::string>& Unreadable) {
  namespace fs = std::filesystem;
  TSourceTree Tree;
  for (std::string_view Folder : ProductFolders()) {
    for (const fs::directory_entry& Entry :
         fs::recursive_directory_iterator(fs::path(Root) / Folder)) {
      if (!Entry.is_regular_file() || !IsSource(Entry.path())) continue;
      std::string Relative = Entry.path().lexically_relative(Root).generic_string();
      if (std::optional<std::string> Text = ReadWholeFile(Entry.path().string(), MaxSourceSize))
        Tree.emplace(Relative, std::move(*Text));
      else
        Unreadable.push_back(Relative);
    }
  }
  return Tree;
}

std::vector<TViolation> CheckLayering(const TSourceTree& Tree, const TQtCoreLookup& IsQtCore) {
  return TChecker(Tree, IsQtCore).Run();
}

} // namespace vellora::layering
