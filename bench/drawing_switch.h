// Switches the window between Qt's own drawing and measuring of the weight (before: the panel's
// large digits drawn by QLabel, the legal display's weight measured and shaped by QLabel at
// every change) and what the program does instead (after: the panel's glyph images, the legal
// weight's kept size hints, both texts laid out from kept or composed lines), so that a
// benchmark takes both in one run. The panel's shrink-to-fit measures with the kept lines in
// both.
#pragma once

#include <QApplication>
#include <QLabel>

#include "RQ730CalibUnit.h"
#include "legalRQ730/weight_label.h"

inline void useOwnTextDrawing(TFormMain& form, bool on) {
  form.PanelWeight->SetDrawsFromGlyphImages(on);
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (auto* weight = dynamic_cast<legal_rq730::WeightLabel*>(
            window->findChild<QLabel*>(QStringLiteral("weight")))) {
      weight->setKeepsMeasures(on);
    }
  }
}

// The two ways, for the figures' names.
inline const char* drawingName(bool after) {
  return after ? "own drawing (after)" : "Qt's drawing (before)";
}
