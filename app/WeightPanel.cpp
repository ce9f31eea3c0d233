#include "WeightPanel.h"

#include <QEvent>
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

// Laid-out texts kept: a weight that moves to and fro shows a few texts again and again.
constexpr qsizetype kKeptLines = 16;

}  // namespace

// One line of text as QPainter::drawText lays it out: glyphs relative to the line's left end
// and top, its advance, natural width and height.
struct TWeightPanel::TLine {
  QString text;
  QFont font;
  QList<QGlyphRun> runs;
  qreal advance = 0;
  qreal naturalWidth = 0;
  qreal height = 0;
};

TWeightPanel::TWeightPanel(QWidget* parent) : QLabel(parent) {
  // Every pixel is painted here, the background too, so Qt leaves what a paint did not change.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

TWeightPanel::~TWeightPanel() = default;

void TWeightPanel::SetDrawsFromGlyphImages(bool on) {
  FDrawsFromGlyphImages = on;
  FDrawn.reset();
  update();
}

int TWeightPanel::TextAdvance(const QString& text, const QFont& font) {
  return qRound(LaidOut(text, font).advance);
}

bool TWeightPanel::DrawsOwnText() const {
  const QString shown = text();
  if (!FDrawsFromGlyphImages || shown.isEmpty() || !isEnabled() || wordWrap() ||
      !pixmap().isNull() || textFormat() == Qt::RichText ||
      (textFormat() == Qt::AutoText && Qt::mightBeRichText(shown)) ||
      layoutDirection() != Qt::LeftToRight ||
      palette().brush(foregroundRole()).style() != Qt::SolidPattern ||
      palette().brush(backgroundRole()).style() != Qt::SolidPattern || devicePixelRatio() != 1 ||
      shown.front().isSpace() || shown.contains(QLatin1Char('\n')) ||
      shown.contains(QLatin1Char('\t')) || shown.contains(QLatin1Char('&'))) {
    return false;
  }
  return font().pixelSize() > LargestCachedGlyphPixels();
}

const TWeightPanel::TLine& TWeightPanel::LaidOut(const QString& text, const QFont& font) {
  for (qsizetype i = 0; i < FLines.size(); ++i) {
    if (FLines[i]->text == text && FLines[i]->font == font) {
      FLines.move(i, 0);
      return *FLines.front();
    }
  }
  auto line = std::make_shared<TLine>();
  line->text = text;
  line->font = font;
  // As QPainter::drawText sets up a single line that does not wrap.
  QTextLayout layout(text, font, this);
  QTextOption option;
  option.setTextDirection(Qt::LeftToRight);
  option.setAlignment(Qt::AlignLeft);
  option.setFlags(QTextOption::IncludeTrailingSpaces);
  layout.setTextOption(option);
  layout.setCacheEnabled(true);
  layout.beginLayout();
  QTextLine laid = layout.createLine();
  laid.setLineWidth(0x01000000);
  laid.setPosition(QPointF(0, 0));
  layout.endLayout();
  line->runs = layout.glyphRuns();
  line->advance = laid.horizontalAdvance();
  line->naturalWidth = laid.naturalTextWidth();
  line->height = laid.ascent() + laid.descent();
  FLines.prepend(std::move(line));
  if (FLines.size() > kKeptLines) FLines.removeLast();
  return *FLines.front();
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

QList<TGlyphImageCache::TPlacement> TWeightPanel::PlaceText(QRect& clip) {
  const TLine& line = LaidOut(text(), font());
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
  clip = QRectF(rect).contains(bounds) ? QRect() : rect;

  const QPointF origin(ToSixtyfourths(rect.x() + xOffset(line.advance)),
                       ToSixtyfourths(rect.y() + yOffset));
  const QRgb colour = palette().brush(foregroundRole()).color().rgba();
  QList<TGlyphImageCache::TPlacement> placed;
  for (const QGlyphRun& run : line.runs) {
    const QList<quint32> glyphs = run.glyphIndexes();
    const QList<QPointF> positions = run.positions();
    for (qsizetype i = 0; i < glyphs.size(); ++i) {
      placed.append(FGlyphImages.Place(run.rawFont(), glyphs[i], origin + positions[i], colour));
    }
  }
  return placed;
}

void TWeightPanel::changeEvent(QEvent* event) {
  // Fonts installed or removed: the kept layouts may name font engines that now lay out
  // differently.
  if (event->type() == QEvent::ApplicationFontChange) {
    FLines.clear();
    FDrawn.reset();
  }
  QLabel::changeEvent(event);
}

void TWeightPanel::paintEvent(QPaintEvent* event) {
  const QBrush background = palette().brush(backgroundRole());
  if (!DrawsOwnText()) {
    FDrawn.reset();
    {
      QPainter painter(this);
      painter.fillRect(rect(), background);
    }
    QLabel::paintEvent(event);
    return;
  }

  auto drawn = std::make_unique<TDrawn>();
  drawn->contents = contentsRect();
  drawn->frameStyle = frameStyle();
  drawn->lineWidth = lineWidth();
  drawn->midLineWidth = midLineWidth();
  drawn->background = background.color().rgba();
  drawn->glyphs = PlaceText(drawn->clip);

  // A change of the text alone repaints the contents (QLabel); what is already on the panel
  // from the last paint stays where the glyphs are the same.
  QPainter painter(this);
  const bool textOnly =
      FDrawn && event->region() == QRegion(drawn->contents) &&
      FDrawn->contents == drawn->contents && FDrawn->frameStyle == drawn->frameStyle &&
      FDrawn->lineWidth == drawn->lineWidth && FDrawn->midLineWidth == drawn->midLineWidth &&
      FDrawn->background == drawn->background && FDrawn->clip == drawn->clip;
  QRegion changed;
  if (textOnly) {
    for (const auto& glyph : FDrawn->glyphs) {
      if (!drawn->glyphs.contains(glyph)) changed += glyph.Area();
    }
    for (const auto& glyph : drawn->glyphs) {
      if (!FDrawn->glyphs.contains(glyph)) changed += glyph.Area();
    }
    changed &= drawn->contents;
    painter.setClipRegion(changed);
    for (const QRect& area : changed) painter.fillRect(area, background);
    ++FPartialPaints;
  } else {
    changed = event->region();
    painter.fillRect(rect(), background);
    drawFrame(&painter);
  }
  if (!drawn->clip.isNull()) painter.setClipRect(drawn->clip, Qt::IntersectClip);
  for (const auto& glyph : drawn->glyphs) {
    if (changed.intersects(glyph.Area())) painter.drawImage(glyph.at, glyph.image);
  }
  FDrawn = std::move(drawn);
}
