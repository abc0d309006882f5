#pragma once
// The languages the user can have the engine read: the engine's own list
// first, then every other language whose data lies in its language folder,
// alone or several at once ("eng+deu").

#include "ocr/OcrEngine.h"

#include <QString>
#include <optional>
#include <string>
#include <vector>

namespace vellora {

// Offered, then the codes of the other "<code>.traineddata" files in
// DataFolder in name order; the script detector and names that are no
// plain code are left out.
std::vector<TOcrLanguage> LanguagesToOffer(const std::vector<TOcrLanguage>& Offered,
                                           const std::string& DataFolder);

// The box's item text of Language: "eng - English", or the code alone.
QString LanguageLabel(const TOcrLanguage& Language);

// The codes Text names, joined by '+' as the engine takes them: codes or
// item texts separated by '+', each of Offered; a code named twice counts
// once. Nothing when a part names no offered language.
std::optional<std::string> ChosenLanguages(const QString& Text,
                                           const std::vector<TOcrLanguage>& Offered);

} // namespace vellora
