// Lines of text laid out as QPainter::drawText lays out one line, kept for the texts shown
// again. A new weight is mostly a new text, and shaping it (itemizing, harfbuzz) costs more than
// drawing the few glyphs that changed: 20 ms after the last weight little of that code is still
// in the processor's caches. So where the font lays out each pair of neighbouring characters as
// the two alone, moved at most by the pair's kerning (no ligature, no other glyph), a new text
// is put together from its characters and pairs, each laid out once per font: glyph for glyph
// and position for position what shaping the whole text gives. Anything else is shaped whole.
#pragma once

#include <QFont>
#include <QList>
#include <QPointF>
#include <QRawFont>
#include <QRect>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QPaintDevice;

namespace text_lines {

// One line: glyphs relative to its left end and top, its advance, natural width and height.
struct Line {
  struct Glyph {
    QRawFont font;
    quint32 index = 0;
    QPointF position;
  };
  QString text;
  QFont font;
  QList<Glyph> glyphs;
  qreal advance = 0;
  qreal naturalWidth = 0;
  qreal height = 0;
};

class Lines {
 public:
  // Lines for `device`, whose resolution the fonts take.
  explicit Lines(QPaintDevice* device) : device_(device) {}

  // `text` in `font`: kept from before, put together from its characters, or shaped.
  const Line& laidOut(const QString& text, const QFont& font);
  // Forgets everything: after fonts were installed or removed, a kept line or character may
  // name a font engine that now lays out differently.
  void clear();

  // How many texts were shaped as a whole so far (the rest were kept or put together).
  long shaped() const { return shaped_; }

 private:
  // What one font lays out alone: printable ASCII characters one by one, and whether each pair
  // of them lays out as the two alone, and kerned by how much.
  struct Characters {
    struct Pair {
      enum State : std::int8_t { unknown, apart, joined };
      State state = unknown;
      std::int32_t kerning64 = 0;  // in 1/64 pixel
    };
    static constexpr int kFirst = 0x20;
    static constexpr int kCount = 0x7F - kFirst;
    QFont font;
    std::array<std::shared_ptr<const Line>, kCount> single;
    std::vector<Pair> pairs = std::vector<Pair>(kCount * kCount);
    Pair& pairOf(char16_t left, char16_t right) {
      return pairs[static_cast<std::size_t>((left - kFirst) * kCount + (right - kFirst))];
    }
  };

  // As drawText lays out `text` on one line that does not wrap.
  std::shared_ptr<Line> shape(const QString& text, const QFont& font) const;
  // `text` from its characters, or nothing where a character or a pair does not allow it.
  std::shared_ptr<Line> compose(const QString& text, const QFont& font);
  Characters& charactersOf(const QFont& font);
  // The character laid out alone, or nothing when it is not one glyph.
  const Line* single(Characters& characters, char16_t character) const;
  // How far the pair's kerning moves `right`, or nothing when the pair does not lay out as its
  // two characters alone.
  std::optional<qreal> kerning(Characters& characters, char16_t left, char16_t right) const;

  QPaintDevice* device_;
  QList<std::shared_ptr<const Line>> lines_;  // most recently used first
  QList<std::shared_ptr<Characters>> fonts_;  // most recently used first
  long shaped_ = 0;
};

// Where drawText puts `line` in `rect` with `alignment` (horizontal: left, right or centre;
// vertical: top, bottom or centre): the origin of its glyphs, in whole 1/64 pixel as
// QTextLine::draw takes it, and the rectangle it clips to, empty when the line fits.
struct Placement {
  QPointF origin;
  QRect clip;
};
Placement placeInRect(const Line& line, const QRect& rect, Qt::Alignment alignment);

}  // namespace text_lines
