// The panel with the weight in large digits: a QLabel that draws its text from glyph images
// made once per font size, where Qt would fill every glyph's outline again at every paint (its
// own glyph images stop at 64 pixels; the weight is shown at 93). It looks as the QLabel it is:
// same font, colours, frame, alignment and place of every glyph. It paints its own background
// (the palette's window colour), and when only its text changed it paints only the glyphs that
// changed: a new weight mostly differs in its last digits. Only a paint on screen counts for
// that; a grab() or render() draws the whole panel and changes nothing the screen shows.
#pragma once

#include <QLabel>
#include <QList>
#include <memory>

#include "GlyphImageCache.h"
#include "text_lines/text_lines.h"

class TWeightPanel : public QLabel {
 public:
  explicit TWeightPanel(QWidget* parent = nullptr);
  ~TWeightPanel() override;

  // The width of `text` in `font`, as QFontMetrics::horizontalAdvance gives it; the text's
  // layout is kept for painting it.
  int TextAdvance(const QString& text, const QFont& font);

  // Whether the text is drawn from glyph images (true) or left to QLabel (false): the
  // benchmark compares the two; the program never switches.
  void SetDrawsFromGlyphImages(bool on);
  bool DrawsFromGlyphImages() const { return FDrawsFromGlyphImages; }
  const TGlyphImageCache& GlyphImages() const { return FGlyphImages; }
  const text_lines::Lines& TextLines() const { return FTextLines; }
  // How many paints drew only the glyphs that changed.
  long PartialPaints() const { return FPartialPaints; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // What the last paint on screen left on the panel, when it drew the text itself.
  struct TDrawn {
    QRect contents;
    int frameStyle = 0;  // the frame, drawn only by a whole paint
    int lineWidth = 0;
    int midLineWidth = 0;

    QRgb background = 0;
    QRect clip;  // empty: the text was not clipped
    QList<TGlyphImageCache::TPlacement> glyphs;
  };

  // True when `painter` paints into the window's backing store, what the screen shows: not
  // a pixmap or image of grab() or render().
  bool PaintsOnScreen(const QPainter& painter) const;
  // True when a style sheet applies to the panel: its rules may give colours, a background or
  // a border for states (hover, focus) that only the style knows while it draws, so the panel
  // is then drawn as QLabel draws it.
  bool StyledBySheet() const;
  // True when the text is one plain line in a font that Qt draws as outlines, and no style
  // sheet applies.
  bool DrawsOwnText() const;
  // Where QLabel puts its text: the contents less the margin, and less the indent that a frame
  // brings on the aligned sides.
  QRect TextRect();
  // The current text's glyphs as QPainter::drawText places them in TextRect(); `clip` is set
  // to that rectangle when the text does not fit it.
  QList<TGlyphImageCache::TPlacement> PlaceText(QRect& clip);

  bool FDrawsFromGlyphImages = true;
  TGlyphImageCache FGlyphImages;
  text_lines::Lines FTextLines{this};
  std::unique_ptr<TDrawn> FDrawn;
  long FPartialPaints = 0;
};
