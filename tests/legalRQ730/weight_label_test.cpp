// The legal weight's label keeps its size hints for narrow texts, and they are always the ones
// QLabel gives: a text too wide for the minimum width widens the display as with QLabel.
#include "legalRQ730/weight_label.h"

#include <gtest/gtest.h>

#include <QLabel>

namespace {

// The display's weight: bold 32 pixels, right aligned, at least 220 pixels wide.
void Design(QLabel& label) {
  QFont big = label.font();
  big.setPixelSize(32);
  big.setBold(true);
  label.setFont(big);
  label.setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  label.setMinimumWidth(220);
}

}  // namespace

TEST(WeightLabel, GivesTheHintsOfQLabelForNarrowAndWideTexts) {
  legal_rq730::WeightLabel label;
  QLabel reference;
  Design(label);
  Design(reference);
  for (const char* text : {"------", "1234 kg", "-32768 kg", "0 g", "-8355840 unit 200", "1234 kg",
                           "99999999999999 kg", "\u2192 0 kg", "<b>1234</b> kg", "-32768 lb"}) {
    label.setText(QString::fromUtf8(text));
    reference.setText(QString::fromUtf8(text));
    EXPECT_EQ(label.sizeHint(), reference.sizeHint()) << text;
    EXPECT_EQ(label.minimumSizeHint(), reference.minimumSizeHint()) << text;
  }
  // Another font: the kept hints are measured again.
  QFont small = label.font();
  small.setPixelSize(12);
  label.setFont(small);
  reference.setFont(small);
  label.setText(QStringLiteral("1234 kg"));
  reference.setText(QStringLiteral("1234 kg"));
  EXPECT_EQ(label.sizeHint(), reference.sizeHint());
  EXPECT_EQ(label.minimumSizeHint(), reference.minimumSizeHint());
}
