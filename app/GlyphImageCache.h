// Images of single glyphs, each drawn once and then copied wherever the glyph is shown again.
// Qt keeps such images itself only up to 64 pixels (QT_MAX_CACHED_GLYPH_SIZE); above that it
// turns every glyph's outline into polygons and fills them at every paint, which for the weight
// panel's large digits is nearly all of the CPU a new weight costs.
#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QPointF>
#include <QRawFont>

class QPainter;

class TGlyphImageCache {
 public:
  // A glyph's image and where its top left corner goes on the device.
  struct TPlacement {
    QImage image;
    QPoint at;
    QRect Area() const { return {at, image.size()}; }
    // The same image at the same place: the same pixels.
    bool operator==(const TPlacement& other) const {
      return at == other.at && image.cacheKey() == other.image.cacheKey();
    }
  };

  explicit TGlyphImageCache(int capacity = 128) : FCapacity(capacity) {}

  // Where and how the glyph `glyph` of `font` in `colour` goes to show at `position`, as Draw
  // draws it.
  TPlacement Place(const QRawFont& font, quint32 glyph, QPointF position, QRgb colour);

  // Draws the glyph `glyph` of `font` in `colour` at `position` (the painter translates by
  // whole pixels only) as Qt fills its outline there: the position's fraction, to 1/64 pixel
  // as Qt places glyphs, is part of the image, so a copy at the whole pixels covers exactly the
  // pixels the outline would. Each image is drawn on first use; when the cache is full it
  // starts again empty.
  void Draw(QPainter& painter, const QRawFont& font, quint32 glyph, QPointF position, QRgb colour);

  int Size() const { return static_cast<int>(FImages.size()); }
  int Capacity() const { return FCapacity; }
  // How many glyph images were drawn so far (the ones not found in the cache).
  long Drawn() const { return FDrawn; }

 private:
  // A glyph as drawn at a fraction of a pixel: `image` goes with its top left corner at the
  // position's whole pixels plus `offset`.
  struct TGlyphImage {
    QImage image;
    QPoint offset;
  };
  struct TKey {
    int font;  // index into FFonts
    quint32 glyph;
    int x64;  // the position's fraction in 1/64 pixel
    int y64;
    QRgb colour;
    bool operator==(const TKey&) const = default;
    friend size_t qHash(const TKey& key, size_t seed = 0) {
      return qHashMulti(seed, key.font, key.glyph, key.x64, key.y64, key.colour);
    }
  };

  // The image of a glyph at `fraction` (0 to 63/64 pixel in each direction).
  const TGlyphImage& Image(const QRawFont& font, quint32 glyph, QPointF fraction, QRgb colour);
  int FontIndex(const QRawFont& font);

  int FCapacity;
  QList<QRawFont> FFonts;  // the font engines the images were drawn with, each once
  QHash<TKey, TGlyphImage> FImages;
  long FDrawn = 0;
};
