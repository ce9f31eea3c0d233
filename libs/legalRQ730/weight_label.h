// The legal display's weight: a QLabel whose size hints are kept while the text stays narrower
// than the label's minimum width. QLabel measures its whole text three times for its hints at
// every change, and the display's layout asks for them at every new weight; for a weight that
// fits the minimum width the hints are that width and the font's line height, the same for
// every such text.
#pragma once

#include <QLabel>
#include <optional>

#include "text_lines/text_lines.h"

namespace legal_rq730 {

class WeightLabel : public QLabel {
 public:
  explicit WeightLabel(QWidget* parent = nullptr) : QLabel(parent), lines_(this) {}

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // Whether the hints of narrow texts are kept and plain texts drawn from their lines (true)
  // or QLabel measures and lays out every time (false): the benchmark compares the two; the
  // library never switches.
  void setKeepsMeasures(bool on) {
    keepsMeasures_ = on;
    updateGeometry();
    update();
  }
  // How many paints drew the text from its line.
  long linePaints() const { return linePaints_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Hints {
    QFont font;
    QSize minimumSize;
    int margin = 0;
    QMargins contents;
    QSize size;
    QSize minimum;
  };

  // True when the text is one plain left-to-right line, not selectable, without frame or
  // indent, which QLabel draws with its style's drawText.
  bool plainLine() const;
  // True when a style sheet applies to the label: its rules may give colours for states
  // (hover, focus) that only the style knows while it draws.
  bool styledBySheet() const;
  // True when the text surely fits the minimum width: every character in the font, and the
  // sum of their advances with room to spare for kerning within it.
  bool narrow() const;
  // The hints QLabel gives a narrow text with the label's present font and margins.
  const Hints& narrowHints() const;

  // Whether a text fits the room the minimum width leaves, in a font.
  struct Fit {
    QString text;
    QFont font;
    int room = 0;
    bool fits = false;
  };

  bool keepsMeasures_ = true;
  mutable std::optional<Fit> fit_;
  mutable std::optional<Hints> narrowHints_;
  text_lines::Lines lines_;
  long linePaints_ = 0;
};

}  // namespace legal_rq730
