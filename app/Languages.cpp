/*
 * Builds the list of languages the user may pick and reads a choice back from its text.
 * LanguagesToOffer makes the list, LanguageLabel turns an entry into item text, and
 * ChosenLanguages undoes that, accepting only codes from the list; the last two must agree on
 * LabelSeparator.
 */
#include "app/Languages.h"

#include "platform/Files.h"

#include <QStringList>
#include <algorithm>

namespace vellora {

namespace {

constexpr std::string_view DataSuffix = ".traineddata";
// The engine's orientation and script detector reads no text.
constexpr std::string_view ScriptDetector = "osd";
constexpr const char* LabelSeparator = " - ";

// Letters, digits and underscores only: a name the engine looks up as a file
// beside the others, never a path or an option.
bool PlainCode(std::string_view Code) {
  return !Code.empty() && std::all_of(Code.begin(), Code.end(), [](char C) {
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '_';
  });
}

bool IsOffered(const std::vector<TOcrLanguage>& Offered, const std::string& Code) {
  return std::any_of(Offered.begin(), Offered.end(),
                     [&](const TOcrLanguage& Language) { return Language.Code == Code; });
}

} // namespace

std::vector<TOcrLanguage> LanguagesToOffer(const std::vector<TOcrLanguage>& Offered,
                                           const std::string& DataFolder) {
  std::vector<std::string> Found;
  for (const std::string& Name : FolderEntries(DataFolder)) {
    // Something must stand before the suffix, so a file named just ".traineddata" gives no code,
    // while "deu.traineddata" gives "deu".
    if (Name.size() <= DataSuffix.size() || !Name.ends_with(DataSuffix)) continue;
    const std::string Code = Name.substr(0, Name.size() - DataSuffix.size());
    if (PlainCode(Code) && Code != ScriptDetector && !IsOffered(Offered, Code))
      Found.push_back(Code);
  }
  // Sorted apart from Offered, whose own order stays in front.
  std::sort(Found.begin(), Found.end());
  std::vector<TOcrLanguage> All = Offered;
  for (const std::string& Code : Found) All.push_back({Code, {}});
  return All;
}

QString LanguageLabel(const TOcrLanguage& Language) {
  const QString Code = QString::fromStdString(Language.Code);
  if (Language.Name.empty()) return Code;
  return Code + LabelSeparator + QString::fromStdString(Language.Name);
}

std::optional<std::string> ChosenLanguages(const QString& Text,
                                           const std::vector<TOcrLanguage>& Offered) {
  std::vector<std::string> Codes;
  for (const QString& Part : Text.split('+')) {
    // Takes what stands before the first separator, so "eng - English" and "eng" both give "eng".
    const std::string Code = Part.section(LabelSeparator, 0, 0).trimmed().toStdString();
    // One part that is not offered refuses the whole text.
    if (!IsOffered(Offered, Code)) return std::nullopt;
    // The first mention sets the place: "deu+eng+deu" gives "deu+eng".
    if (std::find(Codes.begin(), Codes.end(), Code) == Codes.end()) Codes.push_back(Code);
  }
  std::string Joined;
  for (const std::string& Code : Codes) Joined += (Joined.empty() ? "" : "+") + Code;
  return Joined;
}

} // namespace vellora
