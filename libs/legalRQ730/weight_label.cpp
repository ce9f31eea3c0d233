#include "weight_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QPainter>

namespace legal_rq730 {

namespace {

// Room per character for kerning, which may widen a pair a little.
constexpr int kSparePerCharacter = 2;

}  // namespace

bool WeightLabel::plainLine() const {
  const QString shown = text();
  return keepsMeasures_ && !shown.isEmpty() && textFormat() != Qt::RichText &&
         !(textFormat() == Qt::AutoText && Qt::mightBeRichText(shown)) && !wordWrap() &&
         pixmap().isNull() && indent() <= 0 && frameShape() == QFrame::NoFrame &&
         frameWidth() == 0 && layoutDirection() == Qt::LeftToRight && !shown.isRightToLeft() &&
         !(textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard)) &&
         !shown.front().isSpace() && !shown.contains(QLatin1Char('\n')) &&
         !shown.contains(QLatin1Char('\t')) && !shown.contains(QLatin1Char('&'));
}

bool WeightLabel::narrow() const {
  const QString shown = text();
  if (!keepsMeasures_ || textFormat() == Qt::RichText ||
      (textFormat() == Qt::AutoText && Qt::mightBeRichText(shown)) || wordWrap() ||
      !pixmap().isNull() || indent() > 0 || frameWidth() != 0 ||
      shown.contains(QLatin1Char('\n'))) {
    return false;
  }
  // The layout asks for both hints, once for each new text: measured once.
  const int room =
      minimumWidth() - 2 * margin() - contentsMargins().left() - contentsMargins().right();
  if (!fit_ || fit_->text != shown || fit_->room != room || fit_->font != font()) {
    const QFontMetrics metrics = fontMetrics();
    int width = 0;
    bool inFont = true;
    for (const QChar character : shown) {
      if (character.isSurrogate() || !metrics.inFont(character)) {
        inFont = false;
        break;
      }
      width += metrics.horizontalAdvance(character) + kSparePerCharacter;
    }
    fit_ = Fit{shown, font(), room, inFont && width <= room};
  }
  return fit_->fits;
}

const WeightLabel::Hints& WeightLabel::narrowHints() const {
  if (!narrowHints_ || narrowHints_->font != font() || narrowHints_->minimumSize != minimumSize() ||
      narrowHints_->margin != margin() || narrowHints_->contents != contentsMargins()) {
    narrowHints_ = Hints{font(),
                         minimumSize(),
                         margin(),
                         contentsMargins(),
                         QLabel::sizeHint(),
                         QLabel::minimumSizeHint()};
  }
  return *narrowHints_;
}

QSize WeightLabel::sizeHint() const { return narrow() ? narrowHints().size : QLabel::sizeHint(); }

QSize WeightLabel::minimumSizeHint() const {
  return narrow() ? narrowHints().minimum : QLabel::minimumSizeHint();
}

bool WeightLabel::styledBySheet() const { return testAttribute(Qt::WA_StyleSheetTarget); }

void WeightLabel::paintEvent(QPaintEvent* event) {
  // The disabled look, brushes other than one colour, scaled devices and what a style sheet
  // gives are left to QLabel and its style.
  if (!plainLine() || !isEnabled() || styledBySheet() ||
      palette().brush(foregroundRole()).style() != Qt::SolidPattern || devicePixelRatio() != 1) {
    QLabel::paintEvent(event);
    return;
  }
  const text_lines::Line& line = lines_.laidOut(text(), font());
  const QRect rect = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  const text_lines::Placement placement = text_lines::placeInRect(line, rect, alignment());
  QPainter painter(this);
  // As the style's drawItemText sets the pen for the text.
  painter.setPen(QPen(palette().brush(foregroundRole()), painter.pen().widthF()));
  if (!placement.clip.isNull()) painter.setClipRect(placement.clip, Qt::IntersectClip);
  // One run per font, as the line's glyphs come.
  QGlyphRun run;
  QList<quint32> indexes;
  QList<QPointF> positions;
  const auto draw = [&] {
    if (indexes.isEmpty()) return;
    run.setGlyphIndexes(indexes);
    run.setPositions(positions);
    painter.drawGlyphRun(placement.origin, run);
    indexes.clear();
    positions.clear();
  };
  for (const text_lines::Line::Glyph& glyph : line.glyphs) {
    if (glyph.font != run.rawFont()) {
      draw();
      run.setRawFont(glyph.font);
    }
    indexes.append(glyph.index);
    positions.append(glyph.position);
  }
  draw();
  ++linePaints_;
}

void WeightLabel::changeEvent(QEvent* event) {
  // Fonts installed or removed: a kept line may name a font engine that now lays out
  // differently.
  if (event->type() == QEvent::ApplicationFontChange) lines_.clear();
  QLabel::changeEvent(event);
}

}  // namespace legal_rq730
