#include "GlyphImageCache.h"

#include <QGlyphRun>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

int TGlyphImageCache::FontIndex(const QRawFont& font) {
  // QRawFont compares its font engine: the same family at another size or weight is another.
  const qsizetype index = FFonts.indexOf(font);
  if (index >= 0) return static_cast<int>(index);
  FFonts.append(font);
  return static_cast<int>(FFonts.size() - 1);
}

TGlyphImageCache::TPlacement TGlyphImageCache::Place(const QRawFont& font, quint32 glyph,
                                                     QPointF position, QRgb colour) {
  // To 1/64 pixel; a fraction that rounds up to a whole pixel belongs to the next pixel.
  const QPointF rounded(std::round(position.x() * 64.0) / 64.0,
                        std::round(position.y() * 64.0) / 64.0);
  const QPoint pixel(static_cast<int>(std::floor(rounded.x())),
                     static_cast<int>(std::floor(rounded.y())));
  const TGlyphImage& image = Image(font, glyph, rounded - QPointF(pixel), colour);
  return {image.image, pixel + image.offset};
}

void TGlyphImageCache::Draw(QPainter& painter, const QRawFont& font, quint32 glyph,
                            QPointF position, QRgb colour) {
  const TPlacement placement = Place(font, glyph, position, colour);
  painter.drawImage(placement.at, placement.image);
}

const TGlyphImageCache::TGlyphImage& TGlyphImageCache::Image(const QRawFont& font, quint32 glyph,
                                                             QPointF fraction, QRgb colour) {
  TKey key{FontIndex(font), glyph, static_cast<int>(std::lround(fraction.x() * 64.0)),
           static_cast<int>(std::lround(fraction.y() * 64.0)), colour};
  if (const auto found = FImages.constFind(key); found != FImages.constEnd()) return *found;
  if (FImages.size() >= FCapacity) {
    FImages.clear();
    FFonts.clear();
    key.font = FontIndex(font);
  }

  // The outline's bounds (the hinted outline's and the font's metrics, whichever reach
  // further) at its place, with room for the antialiased edge.
  const QRectF bounds = font.pathForGlyph(glyph).boundingRect() | font.boundingRect(glyph);
  const QRect area = bounds.translated(fraction).toAlignedRect().adjusted(-2, -2, 2, 2);
  TGlyphImage drawn;
  drawn.offset = area.topLeft();
  drawn.image = QImage(area.size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
  drawn.image.fill(Qt::transparent);
  {
    QPainter painter(&drawn.image);
    painter.setPen(QColor::fromRgba(colour));
    QGlyphRun run;
    run.setRawFont(font);
    run.setGlyphIndexes({glyph});
    run.setPositions({QPointF(0, 0)});
    // Qt fills the outline with the antialiasing of text, as it would on the widget.
    painter.drawGlyphRun(fraction - QPointF(area.topLeft()), run);
  }
  ++FDrawn;
  return *FImages.insert(key, std::move(drawn));
}
