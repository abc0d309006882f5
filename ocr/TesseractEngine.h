#pragma once
// The engine installed beside the programs: a copy of the system's tesseract
// with the data of six languages in its "tessdata" folder.

#include "ocr/OcrEngine.h"

namespace vellora {

class TTesseractEngine : public IOcrEngine {
public:
  const std::vector<TOcrLanguage>& Languages() const override;
  bool CanMake(TOcrOutput Output) const override;
  std::string OutputName(TOcrOutput Output) const override;
  TProcessSpec PageSpec(const TEngineRequest& Request,
                        const std::string& ProgramFolder) const override;
  bool Succeeded(const TProcessResult& Ended) const override;
  std::optional<std::string> MissingLanguage(const TEngineRequest& Request) const override;
  void Provision(const std::string& EngineFolder, const TPrivateFolder& Work) const override;
  std::string LanguageFolder(const std::string& EngineFolder) const override;
};

} // namespace vellora
