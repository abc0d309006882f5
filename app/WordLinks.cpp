#include "app/WordLinks.h"

#include <algorithm>

namespace vellora {

namespace {

// The engine's text puts only spaces and line ends between its words; a word
// not found this near is not in the text, and the next is looked for instead.
constexpr qsizetype MaxGap = 256;

} // namespace

void TWordLinks::AddRun(const TPageKey& Page, const QString& Text, int Offset,
                        const std::vector<THocrWord>& Words) {
  TRun Run{Page, {}};
  qsizetype From = 0;
  for (const THocrWord& Word : Words) {
    const QString Shown = QString::fromStdString(Word.Text);
    const qsizetype Found = QStringView(Text).mid(From, MaxGap + Shown.size()).indexOf(Shown);
    if (Found < 0) continue;
    const qsizetype At = From + Found;
    const QRect Box(QPoint(Word.Box.Left, Word.Box.Top),
                    QPoint(Word.Box.Right - 1, Word.Box.Bottom - 1));
    Run.Words.push_back({Offset + int(At), int(Shown.size()), Box, Word.Confidence});
    From = At + Shown.size();
  }
  if (!Run.Words.empty()) FRuns.push_back(std::move(Run));
}

// Text typed against a word's ends leaves it as it was; anything typed
// within it, or removed over any of it, makes it another word.
void TWordLinks::Edited(int Position, int Removed, int Added) {
  const auto Touched = [&](const TLinkedWord& Word) {
    if (Removed == 0) return Word.Start < Position && Position < Word.End();
    return Word.Start < Position + Removed && Position < Word.End();
  };
  for (TRun& Run : FRuns) {
    std::erase_if(Run.Words, Touched);
    for (TLinkedWord& Word : Run.Words)
      if (Word.Start >= Position) Word.Start += Added - Removed;
  }
  std::erase_if(FRuns, [](const TRun& Run) { return Run.Words.empty(); });
}

std::optional<TLinkedWord> TWordLinks::WordAt(const TPageKey& Page, int Position) const {
  for (const TRun& Run : FRuns) {
    if (!(Run.Page == Page)) continue;
    for (const TLinkedWord& Word : Run.Words)
      if (Word.Start <= Position && Position <= Word.End()) return Word;
  }
  return std::nullopt;
}

std::optional<TLinkedWord> TWordLinks::WordOnPage(const TPageKey& Page, QPoint Point) const {
  for (const TRun& Run : FRuns) {
    if (!(Run.Page == Page)) continue;
    for (const TLinkedWord& Word : Run.Words)
      if (Word.Box.contains(Point)) return Word;
  }
  return std::nullopt;
}

std::optional<TLinkedWord> TWordLinks::NextUnsure(int From) const {
  for (const TLinkedWord& Word : UnsureWords())
    if (Word.Start >= From) return Word;
  return std::nullopt;
}

std::optional<TLinkedWord> TWordLinks::PreviousUnsure(int Before) const {
  const std::vector<TLinkedWord> Unsure = UnsureWords();
  for (auto Word = Unsure.rbegin(); Word != Unsure.rend(); ++Word)
    if (Word->End() <= Before) return *Word;
  return std::nullopt;
}

std::vector<TLinkedWord> TWordLinks::UnsureWords() const {
  std::vector<TLinkedWord> Unsure;
  for (const TRun& Run : FRuns)
    std::copy_if(Run.Words.begin(), Run.Words.end(), std::back_inserter(Unsure),
                 [](const TLinkedWord& Word) { return Word.Unsure(); });
  return Unsure;
}

} // namespace vellora
