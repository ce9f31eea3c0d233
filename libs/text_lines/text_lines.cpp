#include "text_lines/text_lines.h"

#include <QGlyphRun>
#include <QTextLayout>
#include <QTextOption>
#include <cmath>
#include <optional>

namespace text_lines {

namespace {

// Laid-out texts kept: a weight that moves to and fro shows a few texts again and again.
constexpr qsizetype kKeptLines = 16;
// Fonts whose characters are kept: the shown size and the few that shrink-to-fit tries.
constexpr qsizetype kKeptFonts = 4;

// A coordinate as QTextLine::draw takes its origin: in whole 1/64 of a pixel (QFixed), cut
// towards zero.
qreal toSixtyfourths(qreal value) { return std::trunc(value * 64.0) / 64.0; }

}  // namespace

void Lines::clear() {
  lines_.clear();
  fonts_.clear();
}

const Line& Lines::laidOut(const QString& text, const QFont& font) {
  for (qsizetype i = 0; i < lines_.size(); ++i) {
    if (lines_[i]->text == text && lines_[i]->font == font) {
      lines_.move(i, 0);
      return *lines_.front();
    }
  }
  std::shared_ptr<Line> line = compose(text, font);
  if (!line) {
    line = shape(text, font);
    ++shaped_;
  }
  lines_.prepend(std::move(line));
  if (lines_.size() > kKeptLines) lines_.removeLast();
  return *lines_.front();
}

std::shared_ptr<Line> Lines::shape(const QString& text, const QFont& font) const {
  auto line = std::make_shared<Line>();
  line->text = text;
  line->font = font;
  // As QPainter::drawText sets up a single line that does not wrap.
  QTextLayout layout(text, font, device_);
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
  for (const QGlyphRun& run : layout.glyphRuns()) {
    const QList<quint32> indexes = run.glyphIndexes();
    const QList<QPointF> positions = run.positions();
    for (qsizetype i = 0; i < indexes.size(); ++i) {
      line->glyphs.append({run.rawFont(), indexes[i], positions[i]});
    }
  }
  line->advance = laid.horizontalAdvance();
  line->naturalWidth = laid.naturalTextWidth();
  line->height = laid.ascent() + laid.descent();
  return line;
}

Lines::Characters& Lines::charactersOf(const QFont& font) {
  for (qsizetype i = 0; i < fonts_.size(); ++i) {
    if (fonts_[i]->font == font) {
      fonts_.move(i, 0);
      return *fonts_.front();
    }
  }
  auto characters = std::make_shared<Characters>();
  characters->font = font;
  fonts_.prepend(std::move(characters));
  if (fonts_.size() > kKeptFonts) fonts_.removeLast();
  return *fonts_.front();
}

const Line* Lines::single(Characters& characters, char16_t character) const {
  std::shared_ptr<const Line>& laid = characters.single[character - Characters::kFirst];
  if (!laid) laid = shape(QString(QChar(character)), characters.font);
  return laid->glyphs.size() == 1 ? laid.get() : nullptr;
}

std::optional<qreal> Lines::kerning(Characters& characters, char16_t left, char16_t right) const {
  Characters::Pair& pair = characters.pairOf(left, right);
  if (pair.state == Characters::Pair::unknown) {
    pair.state = Characters::Pair::joined;
    const Line* first = single(characters, left);
    const Line* second = single(characters, right);
    const std::shared_ptr<const Line> both =
        shape(QString(QChar(left)) + QChar(right), characters.font);
    if (first == nullptr || second == nullptr || both->glyphs.size() != 2) return std::nullopt;
    // Kerning moves the second glyph by whole 1/64 pixels and widens the pair by as much.
    const qreal moved =
        both->glyphs[1].position.x() - (second->glyphs[0].position.x() + first->advance);
    const long moved64 = std::lround(moved * 64.0);
    const qreal kerned = static_cast<qreal>(moved64) / 64.0;
    const auto same = [](const Line::Glyph& shaped, const Line::Glyph& alone, QPointF shift) {
      return shaped.font == alone.font && shaped.index == alone.index &&
             shaped.position == alone.position + shift;
    };
    // The pair's natural width ends with the second character's: its first only advances.
    if (kerned == moved && same(both->glyphs[0], first->glyphs[0], QPointF()) &&
        same(both->glyphs[1], second->glyphs[0], QPointF(first->advance + kerned, 0)) &&
        both->advance == first->advance + kerned + second->advance &&
        both->naturalWidth == first->advance + kerned + second->naturalWidth &&
        both->height == first->height && both->height == second->height) {
      pair.state = Characters::Pair::apart;
      pair.kerning64 = static_cast<std::int32_t>(moved64);
    }
  }
  if (pair.state != Characters::Pair::apart) return std::nullopt;
  return static_cast<qreal>(pair.kerning64) / 64.0;
}

std::shared_ptr<Line> Lines::compose(const QString& text, const QFont& font) {
  // Spaces at either end change the natural width as a pair cannot show; control characters
  // and anything beyond ASCII are left to shaping.
  if (text.isEmpty() || text.front() == QLatin1Char(' ') || text.back() == QLatin1Char(' ')) {
    return nullptr;
  }
  for (const QChar character : text) {
    if (character.unicode() < Characters::kFirst ||
        character.unicode() >= Characters::kFirst + Characters::kCount) {
      return nullptr;
    }
  }
  Characters& characters = charactersOf(font);
  std::vector<qreal> kernings(static_cast<std::size_t>(text.size()), 0);
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    const std::optional<qreal> kerned =
        kerning(characters, text[i].unicode(), text[i + 1].unicode());
    if (!kerned) return nullptr;
    kernings[static_cast<std::size_t>(i)] = *kerned;
  }
  const Line* only = single(characters, text.front().unicode());
  if (only == nullptr) return nullptr;  // a text of one character that is not one glyph

  auto line = std::make_shared<Line>();
  line->text = text;
  line->font = font;
  line->glyphs.reserve(text.size());
  qreal x = 0;
  const Line* last = nullptr;
  for (qsizetype i = 0; i < text.size(); ++i) {
    last = single(characters, text[i].unicode());
    Line::Glyph glyph = last->glyphs.front();
    glyph.position += QPointF(x, 0);
    line->glyphs.append(std::move(glyph));
    x += last->advance + kernings[static_cast<std::size_t>(i)];
  }
  line->advance = x;
  line->naturalWidth = x - last->advance + last->naturalWidth;
  line->height = last->height;
  return line;
}

Placement placeInRect(const Line& line, const QRect& rect, Qt::Alignment alignment) {
  const qreal yOffset = alignment & Qt::AlignBottom    ? rect.height() - line.height
                        : alignment & Qt::AlignVCenter ? (rect.height() - line.height) / 2
                                                       : 0;
  const auto xOffset = [&](qreal width) {
    return alignment & Qt::AlignRight     ? rect.width() - width
           : alignment & Qt::AlignHCenter ? (rect.width() - width) / 2
                                          : 0;
  };
  // drawText clips only a text that does not fit the rectangle.
  const QRectF bounds(rect.x() + xOffset(line.naturalWidth), rect.y() + yOffset, line.naturalWidth,
                      line.height);
  return {
      QPointF(toSixtyfourths(rect.x() + xOffset(line.advance)), toSixtyfourths(rect.y() + yOffset)),
      QRectF(rect).contains(bounds) ? QRect() : rect};
}

}  // namespace text_lines
