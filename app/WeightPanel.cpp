#include "WeightPanel.h"

#include <QBackingStore>
#include <QEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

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

}  // namespace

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
  return qRound(FTextLines.laidOut(text, font).advance);
}

bool TWeightPanel::StyledBySheet() const { return testAttribute(Qt::WA_StyleSheetTarget); }

bool TWeightPanel::DrawsOwnText() const {
  const QString shown = text();
  if (!FDrawsFromGlyphImages || shown.isEmpty() || !isEnabled() || StyledBySheet() || wordWrap() ||
      !pixmap().isNull() || textFormat() == Qt::RichText ||
      (textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard)) ||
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

QRect TWeightPanel::TextRect() {
  QRect rect = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  int indent = this->indent();
  if (indent < 0 && frameWidth() != 0) {
    indent = TextAdvance(QStringLiteral("x"), font()) / 2 - margin();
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
  const text_lines::Line& line = FTextLines.laidOut(text(), font());
  const text_lines::Placement placement = text_lines::placeInRect(line, TextRect(), alignment());
  clip = placement.clip;
  const QRgb colour = palette().brush(foregroundRole()).color().rgba();
  QList<TGlyphImageCache::TPlacement> placed;
  placed.reserve(line.glyphs.size());
  for (const text_lines::Line::Glyph& glyph : line.glyphs) {
    placed.append(
        FGlyphImages.Place(glyph.font, glyph.index, placement.origin + glyph.position, colour));
  }
  return placed;
}

void TWeightPanel::changeEvent(QEvent* event) {
  // Fonts installed or removed: the kept layouts may name font engines that now lay out
  // differently.
  if (event->type() == QEvent::ApplicationFontChange) {
    FTextLines.clear();
    FDrawn.reset();
  }
  QLabel::changeEvent(event);
}

bool TWeightPanel::PaintsOnScreen(const QPainter& painter) const {
  QBackingStore* const store = window()->backingStore();
  const QPaintEngine* const engine = painter.paintEngine();
  return store != nullptr && engine != nullptr && engine->paintDevice() == store->paintDevice();
}

void TWeightPanel::paintEvent(QPaintEvent* event) {
  const QBrush background = palette().brush(backgroundRole());
  if (!DrawsOwnText()) {
    {
      QPainter painter(this);
      if (PaintsOnScreen(painter)) FDrawn.reset();
      painter.fillRect(rect(), background);
      if (StyledBySheet()) {
        // The background a style sheet gives, in the present state, as Qt draws it behind a
        // label that does not paint its own.
        QStyleOption option;
        option.initFrom(this);
        style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
      }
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

  QPainter painter(this);
  // Only what the screen shows is known: a grab() or render() paints a device that holds
  // nothing of this panel yet, draws the whole panel there and leaves the record of the screen.
  const bool onScreen = PaintsOnScreen(painter);
  // A change of the text alone repaints the contents (QLabel); what is already on the screen
  // from the last paint there stays where the glyphs are the same.
  const bool textOnly =
      onScreen && FDrawn && event->region() == QRegion(drawn->contents) &&
      FDrawn->contents == drawn->contents && FDrawn->frameStyle == drawn->frameStyle &&
      FDrawn->lineWidth == drawn->lineWidth && FDrawn->midLineWidth == drawn->midLineWidth &&
      FDrawn->background == drawn->background && FDrawn->clip == drawn->clip;
  // One rectangle around the glyphs that changed: a new weight mostly differs in a few
  // neighbouring digits, and a rectangle clips far more cheaply than a region.
  QRect changed;
  if (textOnly) {
    for (const auto& glyph : FDrawn->glyphs) {
      if (!drawn->glyphs.contains(glyph)) changed |= glyph.Area();
    }
    for (const auto& glyph : drawn->glyphs) {
      if (!FDrawn->glyphs.contains(glyph)) changed |= glyph.Area();
    }
    changed &= drawn->contents;
    painter.setClipRect(changed);
    painter.fillRect(changed, background);
    ++FPartialPaints;
  } else {
    changed = event->rect();
    painter.fillRect(rect(), background);
    drawFrame(&painter);
  }
  if (!drawn->clip.isNull()) painter.setClipRect(drawn->clip, Qt::IntersectClip);
  for (const auto& glyph : drawn->glyphs) {
    if (changed.intersects(glyph.Area())) painter.drawImage(glyph.at, glyph.image);
  }
  if (onScreen) FDrawn = std::move(drawn);
}
