#include "WeightPanel.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>
#include <cmath>

namespace {

// Qt draws glyphs up to this size in pixels from its own glyph images (QPaintEngineEx), larger
// ones as outlines.
int LargestCachedGlyphPixels() {
  static const int pixels = [] {
    const int configured = qEnvironmentVariableIntValue("QT_MAX_CACHED_GLYPH_SIZE");
    return configured > 0 ? configured : 64;
  }();
  return pixels;
}

// A coordinate as QTextLine::draw takes its origin: in whole 1/64 of a pixel (QFixed), cut
// towards zero.
qreal ToSixtyfourths(qreal value) { return std::trunc(value * 64.0) / 64.0; }

}  // namespace

void TWeightPanel::SetDrawsFromGlyphImages(bool on) {
  FDrawsFromGlyphImages = on;
  update();
}

bool TWeightPanel::DrawsOwnText() const {
  const QString shown = text();
  if (!FDrawsFromGlyphImages || shown.isEmpty() || !isEnabled() || wordWrap() ||
      !pixmap().isNull() || textFormat() == Qt::RichText ||
      (textFormat() == Qt::AutoText && Qt::mightBeRichText(shown)) ||
      layoutDirection() != Qt::LeftToRight ||
      palette().brush(foregroundRole()).style() != Qt::SolidPattern || devicePixelRatio() != 1 || shown.front().isSpace() ||
      shown.contains(QLatin1Char('\n')) || shown.contains(QLatin1Char('\t')) ||
      shown.contains(QLatin1Char('&'))) {
    return false;
  }
  return font().pixelSize() > LargestCachedGlyphPixels();
}

const TWeightPanel::TLine& TWeightPanel::LaidOut() {
  if (FLine.text == text() && FLine.font == font()) return FLine;
  FLine = TLine();
  FLine.text = text();
  FLine.font = font();
  // As QPainter::drawText sets up a single line that does not wrap.
  QTextLayout layout(FLine.text, FLine.font, this);
  QTextOption option;
  option.setTextDirection(Qt::LeftToRight);
  option.setAlignment(Qt::AlignLeft);
  option.setFlags(QTextOption::IncludeTrailingSpaces);
  layout.setTextOption(option);
  layout.setCacheEnabled(true);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  line.setLineWidth(0x01000000);
  line.setPosition(QPointF(0, 0));
  layout.endLayout();
  FLine.runs = layout.glyphRuns();
  FLine.advance = line.horizontalAdvance();
  FLine.naturalWidth = line.naturalTextWidth();
  FLine.height = line.ascent() + line.descent();
  return FLine;
}

QRect TWeightPanel::TextRect() const {
  QRect rect = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  int indent = this->indent();
  if (indent < 0 && frameWidth() != 0) {
    indent = fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - margin();
  }
  if (indent > 0) {
    const Qt::Alignment aligned = alignment();
    if (aligned & Qt::AlignLeft) rect.setLeft(rect.left() + indent);
    if (aligned & Qt::AlignRight) rect.setRight(rect.right() - indent);
    if (aligned & Qt::AlignTop) rect.setTop(rect.top() + indent);
    if (aligned & Qt::AlignBottom) rect.setBottom(rect.bottom() - indent);
  }
  return rect;
}

void TWeightPanel::paintEvent(QPaintEvent* event) {
  if (!DrawsOwnText()) {
    QLabel::paintEvent(event);
    return;
  }
  QPainter painter(this);
  drawFrame(&painter);

  // Placed as QPainter::drawText places one line in a rectangle.
  const TLine& line = LaidOut();
  const QRect rect = TextRect();
  const Qt::Alignment aligned = alignment();
  const qreal yOffset = aligned & Qt::AlignBottom    ? rect.height() - line.height
                        : aligned & Qt::AlignVCenter ? (rect.height() - line.height) / 2
                                                     : 0;
  const auto xOffset = [&](qreal width) {
    return aligned & Qt::AlignRight     ? rect.width() - width
           : aligned & Qt::AlignHCenter ? (rect.width() - width) / 2
                                        : 0;
  };
  // Qt clips only text that does not fit the rectangle.
  const QRectF bounds(rect.x() + xOffset(line.naturalWidth), rect.y() + yOffset, line.naturalWidth,
                      line.height);
  if (!QRectF(rect).contains(bounds)) painter.setClipRect(rect, Qt::IntersectClip);

  const QPointF origin(ToSixtyfourths(rect.x() + xOffset(line.advance)),
                       ToSixtyfourths(rect.y() + yOffset));
  const QRgb colour = palette().brush(foregroundRole()).color().rgba();
  for (const QGlyphRun& run : line.runs) {
    const QList<quint32> glyphs = run.glyphIndexes();
    const QList<QPointF> positions = run.positions();
    for (qsizetype i = 0; i < glyphs.size(); ++i) {
      FGlyphImages.Draw(painter, run.rawFont(), glyphs[i], origin + positions[i], colour);
    }
  }
}
