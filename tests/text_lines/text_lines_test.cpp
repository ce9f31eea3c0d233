// Lines put together from characters and pairs laid out once are what shaping the whole text
// gives: the same glyphs at the same places, the same advance, natural width and height, kerned
// pairs too; texts whose neighbours join into other glyphs are shaped as a whole.
#include "text_lines/text_lines.h"

#include <gtest/gtest.h>

#include <QGlyphRun>
#include <QImage>
#include <QTextLayout>
#include <QTextOption>
#include <vector>

#include "support/installed_fonts.h"

namespace {

// The fonts the tests lay text out in, from their files: the panel's font (where "11" kerns),
// one with ligatures, serif faces.
::testing::AssertionResult LoadTheFonts() {
  return test_kit::loadFonts({test_kit::kLiberationSansBold, test_kit::kLiberationSerifBold,
                              test_kit::kDejaVuSans, test_kit::kDejaVuSansBold,
                              test_kit::kDejaVuSerif});
}

QFont Font(const char* family, int pixels, bool bold) {
  QFont font(QString::fromLatin1(family));
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

// The glyphs of `text` as one QTextLayout line, the way QPainter::drawText lays it out.
struct Shaped {
  std::vector<quint32> indexes;
  std::vector<QPointF> positions;
  qreal advance = 0;
  qreal naturalWidth = 0;
  qreal height = 0;
};

Shaped ShapeWhole(const QString& text, const QFont& font, QPaintDevice* device) {
  QTextLayout layout(text, font, device);
  QTextOption option;
  option.setFlags(QTextOption::IncludeTrailingSpaces);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  line.setLineWidth(0x01000000);
  layout.endLayout();
  Shaped shaped;
  for (const QGlyphRun& run : layout.glyphRuns()) {
    for (const quint32 index : run.glyphIndexes()) shaped.indexes.push_back(index);
    for (const QPointF position : run.positions()) shaped.positions.push_back(position);
  }
  shaped.advance = line.horizontalAdvance();
  shaped.naturalWidth = line.naturalTextWidth();
  shaped.height = line.ascent() + line.descent();
  return shaped;
}

void ExpectAsShaped(const text_lines::Line& line, const Shaped& shaped, const QString& text) {
  ASSERT_EQ(static_cast<std::size_t>(line.glyphs.size()), shaped.indexes.size())
      << text.toStdString();
  for (std::size_t i = 0; i < shaped.indexes.size(); ++i) {
    EXPECT_EQ(line.glyphs[static_cast<qsizetype>(i)].index, shaped.indexes[i])
        << text.toStdString();
    EXPECT_EQ(line.glyphs[static_cast<qsizetype>(i)].position, shaped.positions[i])
        << text.toStdString() << " glyph " << i;
  }
  EXPECT_EQ(line.advance, shaped.advance) << text.toStdString();
  EXPECT_EQ(line.naturalWidth, shaped.naturalWidth) << text.toStdString();
  EXPECT_EQ(line.height, shaped.height) << text.toStdString();
}

}  // namespace

TEST(TextLines, PutsWeightsTogetherExactlyAsShapingLaysThemOut) {
  ASSERT_TRUE(LoadTheFonts());
  QImage device(10, 10, QImage::Format_RGB32);
  const std::vector<QFont> fonts = {
      Font("Liberation Sans", 93, true), Font("Liberation Sans", 8, true),
      Font("DejaVu Sans", 93, true),     Font("DejaVu Sans", 57, false),
      Font("DejaVu Serif", 33, false),   Font("Liberation Serif", 140, true),
  };
  const std::vector<const char*> texts = {
      "1235 kg", "1236 kg", "-99999 kg", "0 kg",  "---- kg", "warm up...", "-3000000000 kg",
      "1234.5",  "1,5 lb",  "0.07 t",    "+17 g", "1111 kg", "-11.1 kg",   "AVAT Ty Wa.",
  };
  for (const QFont& font : fonts) {
    text_lines::Lines lines(&device);
    for (int round = 0; round < 2; ++round) {  // the second round finds them kept
      for (const char* text : texts) {
        const QString shown = QString::fromLatin1(text);
        ExpectAsShaped(lines.laidOut(shown, font), ShapeWhole(shown, font, &device), shown);
      }
    }
  }
}

// Once its characters and pairs are known, a new weight is not shaped, also in the panel's
// font where "11" kerns; a text whose neighbours join (a ligature) is, and comes out as shaping
// lays it out, as do texts that are never put together.
TEST(TextLines, ShapesOnlyWhatCannotBePutTogether) {
  ASSERT_TRUE(LoadTheFonts());
  QImage device(10, 10, QImage::Format_RGB32);
  const QFont panel = Font("Liberation Sans", 93, true);
  const Shaped one = ShapeWhole(QStringLiteral("1"), panel, &device);
  ASSERT_NE(ShapeWhole(QStringLiteral("11"), panel, &device).advance, 2 * one.advance);
  text_lines::Lines lines(&device);
  for (int kg = 0; kg < 100; ++kg) {
    lines.laidOut(QString::number(kg * 11) + QStringLiteral(" kg"), panel);
  }
  const long shaped = lines.shaped();
  for (int kg = 1000; kg < 1200; ++kg) {
    const QString text = QString::number(kg) + QStringLiteral(" kg");
    ExpectAsShaped(lines.laidOut(text, panel), ShapeWhole(text, panel, &device), text);
  }
  EXPECT_EQ(lines.shaped(), shaped);

  const QFont ligatures = Font("DejaVu Sans", 93, true);
  for (const char* text : {"office", "fl", " 12 kg", "12 kg ", "\xC3\xA4 kg", "1\t2"}) {
    const QString shown = QString::fromUtf8(text);
    const long before = lines.shaped();
    ExpectAsShaped(lines.laidOut(shown, ligatures), ShapeWhole(shown, ligatures, &device), shown);
    EXPECT_EQ(lines.shaped(), before + 1) << text;
  }
}
