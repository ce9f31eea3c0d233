// The panel with the weight in large digits: a QLabel that draws its text from glyph images
// made once per font size, where Qt would fill every glyph's outline again at every paint (its
// own glyph images stop at 64 pixels; the weight is shown at 93). It looks exactly as the
// QLabel it is: same font, colours, frame, alignment and place of every glyph.
#pragma once

#include <QLabel>
#include <QList>
#include <QGlyphRun>

#include "GlyphImageCache.h"

class TWeightPanel : public QLabel {
 public:
  explicit TWeightPanel(QWidget* parent = nullptr) : QLabel(parent) {}

  // Whether the text is drawn from glyph images (true) or left to QLabel (false): the
  // benchmark compares the two; the program never switches.
  void SetDrawsFromGlyphImages(bool on);
  bool DrawsFromGlyphImages() const { return FDrawsFromGlyphImages; }
  const TGlyphImageCache& GlyphImages() const { return FGlyphImages; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The text laid out as QPainter::drawText lays out one line: glyphs relative to the line's
  // left end and top, its advance and height. Made once per text and font.
  struct TLine {
    QString text;
    QFont font;
    QList<QGlyphRun> runs;
    qreal advance = 0;
    qreal naturalWidth = 0;
    qreal height = 0;
  };

  // True when the text is one plain line in a font that Qt draws as outlines.
  bool DrawsOwnText() const;
  const TLine& LaidOut();
  // Where QLabel puts its text: the contents less the margin, and less the indent that a frame
  // brings on the aligned sides.
  QRect TextRect() const;

  bool FDrawsFromGlyphImages = true;
  TGlyphImageCache FGlyphImages;
  TLine FLine;
};
