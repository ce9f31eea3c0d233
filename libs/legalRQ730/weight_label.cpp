#include "weight_label.h"

#include <QFontMetrics>

namespace legal_rq730 {

namespace {

// Room per character for kerning, which may widen a pair a little.
constexpr int kSparePerCharacter = 2;

}  // namespace

bool WeightLabel::narrow() const {
  const QString shown = text();
  if (!keepsHints_ || textFormat() == Qt::RichText ||
      (textFormat() == Qt::AutoText && Qt::mightBeRichText(shown)) || wordWrap() ||
      !pixmap().isNull() || indent() > 0 || frameWidth() != 0 ||
      shown.contains(QLatin1Char('\n'))) {
    return false;
  }
  const QFontMetrics metrics = fontMetrics();
  int width = 2 * margin() + contentsMargins().left() + contentsMargins().right();
  for (const QChar character : shown) {
    if (character.isSurrogate() || !metrics.inFont(character)) return false;
    width += metrics.horizontalAdvance(character) + kSparePerCharacter;
  }
  return width <= minimumWidth();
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

}  // namespace legal_rq730
