// The legal weight's label keeps its size hints for narrow texts, and they are always the ones
// QLabel gives: a text too wide for the minimum width widens the display as with QLabel. It
// draws its text from laid-out lines, pixel for pixel as QLabel draws it.
#include "legalRQ730/weight_label.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <string>
#include <vector>

#include "support/application_style_sheet.h"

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
  // The same text in a font where it no longer fits, then one that fits there.
  QFont large = label.font();
  large.setPixelSize(60);
  label.setFont(large);
  reference.setFont(large);
  for (const char* text : {"1234 kg", "5 kg"}) {
    label.setText(QString::fromUtf8(text));
    reference.setText(QString::fromUtf8(text));
    EXPECT_EQ(label.sizeHint(), reference.sizeHint()) << text << " at 60 px";
    EXPECT_EQ(label.minimumSizeHint(), reference.minimumSizeHint()) << text << " at 60 px";
  }
}

// The minimum width shrinks under the same text, so that the text no longer fits it, and then
// a text comes that fits the new width: whether a text fits is measured again for the new
// width, and the hints kept for narrow texts are those of that width, not of the width before.
// At every step the hints are those of a QLabel that went through the same steps (QLabel keeps
// its hints until its text, font or margins change, also when its minimum width changes).
TEST(WeightLabel, GivesTheHintsOfQLabelWhenItsMinimumWidthChangesUnderTheSameText) {
  const struct {
    int minimumWidth;
    const char* text;
  } steps[] = {
      {220, "1234 kg"}, {90, "1234 kg"},  {90, "5 kg"},
      {220, "1235 kg"}, {120, "1235 kg"}, {120, "8 kg"},
  };
  legal_rq730::WeightLabel label;
  QLabel reference;
  Design(label);
  Design(reference);
  for (const auto& step : steps) {
    for (QLabel* each : {static_cast<QLabel*>(&label), &reference}) {
      each->setMinimumWidth(step.minimumWidth);
      each->setText(QString::fromLatin1(step.text));
    }
    EXPECT_EQ(label.sizeHint(), reference.sizeHint()) << step.text << ", " << step.minimumWidth;
    EXPECT_EQ(label.minimumSizeHint(), reference.minimumSizeHint())
        << step.text << ", " << step.minimumWidth;
  }
}

// Texts that come after each other as weights do (new ones, ones shown before, ones put
// together from their characters and ones shaped whole), in the display's font and in others,
// aligned and clipped as QLabel aligns and clips them: every pixel as QLabel's.
TEST(WeightLabel, DrawsItsTextAsQLabel) {
  struct Shown {
    const char* text;
    int pixels;
    Qt::Alignment alignment;
    int width;
  };
  const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
  const std::vector<Shown> cases = {
      {"1234 kg", 32, right, 220},
      {"1235 kg", 32, right, 220},
      {"-32768 kg", 32, right, 220},
      {"1234 kg", 32, right, 220},
      {"------", 32, right, 220},
      {"0.5 t", 32, Qt::AlignCenter, 220},
      {"AVAT Ty", 32, right, 220},                      // kerned pairs: shaped whole
      {"\u2192 0 kg", 32, right, 220},                  // beyond ASCII: shaped whole
      {"99999999999999 kg", 32, right, 120},            // too wide: clipped
      {"1234 kg", 13, Qt::AlignLeft | Qt::AlignTop, 220},
      {"1234 kg", 32, Qt::AlignLeft | Qt::AlignBottom, 221},
  };
  legal_rq730::WeightLabel label;
  QLabel reference;
  Design(label);
  Design(reference);
  label.setMargin(3);
  reference.setMargin(3);
  for (const Shown& shown : cases) {
    for (QLabel* each : {static_cast<QLabel*>(&label), &reference}) {
      QFont font = each->font();
      font.setPixelSize(shown.pixels);
      each->setFont(font);
      each->setAlignment(shown.alignment);
      each->setText(QString::fromUtf8(shown.text));
      each->resize(shown.width, 50);
    }
    EXPECT_EQ(label.grab().toImage(), reference.grab().toImage())
        << shown.text << " at " << shown.pixels << " px";
  }
  EXPECT_EQ(label.linePaints(), static_cast<long>(cases.size()));

  // A leading space, a selectable text: drawn by QLabel itself.
  for (QLabel* each : {static_cast<QLabel*>(&label), &reference}) each->setText(" 12 kg");
  EXPECT_EQ(label.grab().toImage(), reference.grab().toImage());
  for (QLabel* each : {static_cast<QLabel*>(&label), &reference}) {
    each->setText(QStringLiteral("12 kg"));
    each->setTextInteractionFlags(Qt::TextSelectableByMouse);
  }
  EXPECT_EQ(label.grab().toImage(), reference.grab().toImage());
  EXPECT_EQ(label.linePaints(), static_cast<long>(cases.size()));
}

// A style sheet that applies to the label (the application's or its own) may colour it by
// state, e.g. while the mouse is over it, which only the style knows as it draws: the label is
// then drawn as QLabel draws it, whatever the state, with QLabel's hints. A sheet for other
// widgets leaves the label's own drawing.
TEST(WeightLabel, StyleSheetThatAppliesToTheLabelIsDrawnAsQLabelDrawsIt) {
  const struct {
    const char* application;  // the application's style sheet
    const char* own;          // the label's own
    bool underMouse;
    bool applies;
    bool shows;  // QLabel looks other than without the sheet
  } cases[] = {
      {"QLabel:hover { color: red }", "", true, true, true},
      {"QLabel:hover { color: red }", "", false, true, false},
      {"QLabel:hover { background: green }", "", true, true, true},
      {"", "color: red; font-size: 20px", false, true, true},
      {"", "border: 3px solid black; padding: 2px", false, true, true},
      {"QPushButton { color: red }", "", true, false, false},
  };
  for (const auto& c : cases) {
    const std::string described =
        std::string(c.application) + "|" + c.own + (c.underMouse ? " under the mouse" : "");
    QLabel unstyled(QStringLiteral("1234 kg"));
    Design(unstyled);
    unstyled.resize(unstyled.sizeHint());
    const test_kit::ApplicationStyleSheet sheet(QString::fromLatin1(c.application));
    legal_rq730::WeightLabel label;
    QLabel reference;
    for (QLabel* each : {static_cast<QLabel*>(&label), &reference}) {
      Design(*each);
      each->setStyleSheet(QString::fromLatin1(c.own));
      each->setText(QStringLiteral("1234 kg"));
      each->resize(unstyled.size());
      each->setAttribute(Qt::WA_UnderMouse, c.underMouse);  // as Qt marks the widget hovered
    }
    EXPECT_EQ(label.sizeHint(), reference.sizeHint()) << described;
    EXPECT_EQ(label.minimumSizeHint(), reference.minimumSizeHint()) << described;
    const QImage byQLabel = reference.grab().toImage();
    EXPECT_EQ(label.grab().toImage(), byQLabel) << described;
    EXPECT_EQ(label.linePaints() == 0, c.applies) << described;
    EXPECT_EQ(byQLabel != unstyled.grab().toImage(), c.shows) << described;
  }
}
