#include "app/TextPane.h"

#include <QPainter>
#include <QTextBlock>
#include <QTextLayout>

namespace vellora {

// Each line that holds a form feed has the page line along its top: a page
// begins with the form feed before its first line.
std::vector<int> TTextPane::pageLineRows() const {
  std::vector<int> Rows;
  const QPointF Offset = contentOffset();
  const int Bottom = viewport()->height();
  for (QTextBlock Block = firstVisibleBlock(); Block.isValid(); Block = Block.next()) {
    const QRectF Box = blockBoundingGeometry(Block).translated(Offset);
    if (Box.top() > Bottom) break;
    const QString Text = Block.text();
    const QTextLayout* Layout = Block.layout();
    for (qsizetype At = Text.indexOf('\f'); At >= 0; At = Text.indexOf('\f', At + 1)) {
      const QTextLine Line = Layout->lineForTextPosition(int(At));
      if (!Line.isValid()) continue;
      const int Row = int(Box.top() + Line.y());
      if (Rows.empty() || Rows.back() != Row) Rows.push_back(Row);
    }
  }
  return Rows;
}

void TTextPane::paintEvent(QPaintEvent* Event) {
  QPlainTextEdit::paintEvent(Event);
  QPainter Painter(viewport());
  Painter.setPen(QPen(PageLineColour, 1));
  const int Right = viewport()->width() - 4;
  for (int Row : pageLineRows()) Painter.drawLine(4, Row, Right, Row);
}

} // namespace vellora
