#pragma once
// The text pane's words linked to their places on the page: one table for
// each Start OCR run, over the range of pane text that run appended. The
// links follow the pane's edits; a word that is edited itself loses its link.

#include "ocr/HocrWords.h"

#include <QRect>
#include <QSize>
#include <QString>
#include <optional>
#include <string>
#include <vector>

namespace vellora {

// Below this x_wconf the engine was unsure of a word, and the pane says so.
inline constexpr int UnsureConfidence = 60;

// The page a run read: a turned page no longer matches its boxes, and its
// size tells.
struct TPageKey {
  std::string Document;
  int Page = 0;
  QSize Size;
  bool operator==(const TPageKey&) const = default;
};

struct TLinkedWord {
  int Start = 0;  // pane position of the word's first character
  int Length = 0; // in the pane's characters
  QRect Box;      // page pixels
  int Confidence = -1;
  int End() const { return Start + Length; }
  bool Unsure() const { return Confidence >= 0 && Confidence < UnsureConfidence; }
};

class TWordLinks {
public:
  // Links Words, in reading order, to where each first occurs in Text, the
  // pane text a run appended at Offset; a word the text does not hold stays
  // unlinked.
  void AddRun(const TPageKey& Page, const QString& Text, int Offset,
              const std::vector<THocrWord>& Words);
  // The pane changed at Position: Removed characters went and Added came.
  void Edited(int Position, int Removed, int Added);
  void Clear() { FRuns.clear(); }

  // The word of Page at pane position Position, its end included.
  std::optional<TLinkedWord> WordAt(const TPageKey& Page, int Position) const;
  // The word of Page whose box holds the page pixel Point.
  std::optional<TLinkedWord> WordOnPage(const TPageKey& Page, QPoint Point) const;
  // The first unsure word that starts at From or later, and the last that
  // ends at Before or earlier, on any page.
  std::optional<TLinkedWord> NextUnsure(int From) const;
  std::optional<TLinkedWord> PreviousUnsure(int Before) const;
  std::vector<TLinkedWord> UnsureWords() const;

private:
  struct TRun {
    TPageKey Page;
    std::vector<TLinkedWord> Words;
  };
  std::vector<TRun> FRuns; // in pane order
};

} // namespace vellora
