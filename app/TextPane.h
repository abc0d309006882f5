#pragma once
// The OCR text pane: plain text the user edits, with a line drawn across
// the pane at each form feed, where one page of a whole-document run ends
// and the next begins. The line is painted over the text, not kept in it,
// so that what is saved and the words' positions stay the engine's.

#include <QColor>
#include <QPlainTextEdit>
#include <vector>

namespace vellora {

inline const QColor PageLineColour(58, 111, 196);

class TTextPane : public QPlainTextEdit {
  Q_OBJECT
public:
  using QPlainTextEdit::QPlainTextEdit;

  // Where the page lines cross the viewport now, top to bottom, in its pixels.
  std::vector<int> pageLineRows() const;

protected:
  void paintEvent(QPaintEvent* Event) override;
};

} // namespace vellora
