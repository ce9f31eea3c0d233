// The weight panel draws its large digits from glyph images, and they look as QLabel draws them:
// every pixel the same to the eye, also after the font size changed (shrink-to-fit) and back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QRawFont>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <cstdlib>
#include <functional>
#include <vector>

#include "GlyphImageCache.h"
#include "WeightPanel.h"
#include "support/application_style_sheet.h"
#include "support/installed_fonts.h"

namespace {

// The panel's font at a size.
QFont PanelFont(int pixels) {
  QFont font;
  font.setFamilies(
      {QStringLiteral("Arial"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
  font.setBold(true);
  font.setPixelSize(pixels);
  return font;
}

// The panel's design, applied to the panel and to a plain QLabel alike.
void Design(QLabel& label) {
  label.resize(401, 121);
  label.setFrameStyle(QFrame::Panel | QFrame::Sunken);
  label.setAutoFillBackground(true);
  QPalette colours = label.palette();
  colours.setColor(QPalette::Window, QColor(0x00, 0x00, 0x80));
  colours.setColor(QPalette::WindowText, QColor(0xFF, 0xFF, 0x00));
  label.setPalette(colours);
}

void Show(QLabel& label, const QString& text, int pixels, Qt::Alignment alignment) {
  label.setFont(PanelFont(pixels));
  label.setAlignment(alignment);
  label.setText(text);
}

// Filling a glyph's outline at another whole-pixel place rounds its curves a little
// differently: a few edge pixels differ by a level or two of 255, which no eye sees.
constexpr int kLevels = 4;

// Pixels that differ by more than kLevels in a colour between two images of the same size.
int Differing(const QImage& a, const QImage& b) {
  const QImage left = a.convertToFormat(QImage::Format_RGB32);
  const QImage right = b.convertToFormat(QImage::Format_RGB32);
  int count = 0;
  for (int y = 0; y < left.height(); ++y) {
    for (int x = 0; x < left.width(); ++x) {
      const QRgb l = left.pixel(x, y);
      const QRgb r = right.pixel(x, y);
      count += std::abs(qRed(l) - qRed(r)) > kLevels || std::abs(qGreen(l) - qGreen(r)) > kLevels ||
               std::abs(qBlue(l) - qBlue(r)) > kLevels;
    }
  }
  return count;
}

struct Shown {
  const char* text;
  int pixels;
  Qt::Alignment alignment;
};

}  // namespace

// One panel goes through all cases in turn, so a glyph image kept from an earlier size or
// place would show.
TEST(WeightPanel, LooksAsQLabelThroughSizeAndTextChanges) {
  const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
  const std::vector<Shown> cases = {
      {"1235 kg", 93, right},
      {"1236 kg", 93, right},
      {"-99999 kg", 76, right},
      {"-99999 kg", 75, right},
      {"1235 kg", 93, right},
      {"8 kg", 93, Qt::AlignCenter},
      {"warm up...", 53, Qt::AlignCenter},
      {"---- kg", 93, right},
      {"-13 kg", 93, right},
      {"1235 kg", 93, Qt::AlignLeft | Qt::AlignTop},  // the first glyph on a whole pixel
      {"1235 kg", 80, Qt::AlignLeft | Qt::AlignTop},  // ... and again at another size
  };
  TWeightPanel panel;
  QLabel reference;
  Design(panel);
  Design(reference);
  for (const Shown& shown : cases) {
    Show(panel, QString::fromLatin1(shown.text), shown.pixels, shown.alignment);
    Show(reference, QString::fromLatin1(shown.text), shown.pixels, shown.alignment);
    EXPECT_EQ(Differing(panel.grab().toImage(), reference.grab().toImage()), 0)
        << shown.text << " at " << shown.pixels << " px";
  }
  EXPECT_GT(panel.GlyphImages().Drawn(), 0);  // the large sizes came from glyph images
}

// What a window shows: the content of its backing store, as Qt last painted it (widgets' grab()
// would paint them afresh).
QImage OnScreen(QWidget& window) {
  QCoreApplication::processEvents();
  return window.screen()->grabWindow(window.winId()).toImage();
}

// The panel in a window, text after text as the weights come, paints only the glyphs that
// changed; what the window shows is what a QLabel there shows, also where a glyph went away.
TEST(WeightPanel, ShowsWhatQLabelShowsWhenItPaintsOnlyTheChangedGlyphs) {
  // How many glyphs stay in place from weight to weight depends on the font's advances: the
  // count below is that of the panel's font (Arial's metrics).
  ASSERT_TRUE(test_kit::loadFonts({test_kit::kLiberationSansBold}));
  const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
  const std::vector<Shown> cases = {
      {"1235 kg", 93, right},  {"1236 kg", 93, right},
      {"1236 kg", 93, right},  {"-1236 kg", 93, right},
      {"5 kg", 93, right},     {"98765 kg", 93, right},
      {"98765 kg", 80, right}, {"9875 kg", 80, right},
      {"1235 kg", 93, right},  {"1234 kg", 93, Qt::AlignLeft | Qt::AlignVCenter},
  };
  TWeightPanel panel;
  QLabel reference;
  Design(panel);
  Design(reference);
  panel.show();
  reference.show();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return panel.windowHandle()->isExposed() && reference.windowHandle()->isExposed(); }));
  for (const Shown& shown : cases) {
    Show(panel, QString::fromLatin1(shown.text), shown.pixels, shown.alignment);
    Show(reference, QString::fromLatin1(shown.text), shown.pixels, shown.alignment);
    const QImage shownByPanel = OnScreen(panel);
    ASSERT_EQ(shownByPanel.size(), QSize(401, 121));
    EXPECT_EQ(Differing(shownByPanel, OnScreen(reference)), 0)
        << shown.text << " at " << shown.pixels << " px";
  }
  EXPECT_GE(panel.PartialPaints(), 5);
}

// A grab() or render() between a new weight and its paint on screen draws the whole panel into
// its own device and changes nothing the screen shows: the next paint on screen still draws
// what changed since the last paint there, and the screen ends showing the new weight whole.
TEST(WeightPanel, GrabOrRenderBetweenAWeightAndItsPaintOnScreenLeavesTheScreenWhole) {
  ASSERT_TRUE(test_kit::loadFonts({test_kit::kLiberationSansBold}));
  const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
  const QString before = QStringLiteral("1234 kg");
  const QString after = QStringLiteral("5679 kg");
  // The whole panel showing `after`, painted afresh.
  TWeightPanel fresh;
  Design(fresh);
  Show(fresh, after, 93, right);
  const QImage whole = fresh.grab().toImage();

  // Each paints the panel off screen and gives what it drew, and where.
  struct OffScreen {
    const char* name;
    std::function<QImage(TWeightPanel&)> paint;
    QRect drawn;  // the part of the panel it paints; empty: all of it
  };
  const QRect contents = fresh.contentsRect();
  const std::vector<OffScreen> paints = {
      {"grab()", [](TWeightPanel& panel) { return panel.grab().toImage(); }, {}},
      {"render() into an image",
       [](TWeightPanel& panel) {
         QImage image(panel.size(), QImage::Format_ARGB32_Premultiplied);
         image.fill(Qt::black);
         panel.render(&image);
         return image;
       },
       {}},
      {"render() through a painter",
       [](TWeightPanel& panel) {
         QImage image(panel.size(), QImage::Format_ARGB32_Premultiplied);
         image.fill(Qt::black);
         QPainter painter(&image);
         panel.render(&painter);
         painter.end();
         return image;
       },
       {}},
      // The region a new text repaints on screen: drawn whole there too.
      {"render() of the contents",
       [contents](TWeightPanel& panel) {
         QImage image(panel.size(), QImage::Format_ARGB32_Premultiplied);
         image.fill(Qt::black);
         panel.render(&image, contents.topLeft(), QRegion(contents));
         return image;
       },
       contents},
  };
  for (const OffScreen& offScreen : paints) {
    TWeightPanel panel;
    Design(panel);
    panel.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.windowHandle()->isExposed(); }));
    Show(panel, before, 93, right);
    OnScreen(panel);
    Show(panel, after, 93, right);
    const QRect drawn = offScreen.drawn.isNull() ? panel.rect() : offScreen.drawn;
    EXPECT_EQ(Differing(offScreen.paint(panel).copy(drawn), whole.copy(drawn)), 0)
        << offScreen.name << " drew another panel";
    const long partial = panel.PartialPaints();
    EXPECT_EQ(Differing(OnScreen(panel), whole), 0) << offScreen.name << " left the screen mixed";
    EXPECT_EQ(panel.PartialPaints(), partial + 1) << offScreen.name;  // the new digits only
  }
}

// A style sheet that applies to the panel (the application's or its own) may colour it by
// state, e.g. while the mouse is over it, which only the style knows as it draws: the panel is
// then drawn as QLabel draws it, whatever the state. A sheet for other widgets leaves the
// panel's own drawing.
TEST(WeightPanel, StyleSheetThatAppliesToThePanelIsDrawnAsQLabelDrawsIt) {
  ASSERT_TRUE(test_kit::loadFonts({test_kit::kLiberationSansBold}));
  const struct {
    const char* application;  // the application's style sheet
    const char* own;          // the panel's own
    bool underMouse;
    bool applies;
    bool shows;  // QLabel looks other than without the sheet
  } cases[] = {
      {"QLabel:hover { color: red }", "", true, true, true},
      {"QLabel:hover { color: red }", "", false, true, false},
      {"QLabel:hover { background: green }", "", true, true, true},
      {"", "color: red; background: green", false, true, true},
      {"", "border: 3px solid white; padding: 2px", false, true, true},
      {"QPushButton { color: red }", "", true, false, false},
  };
  const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
  for (const auto& c : cases) {
    const std::string described =
        std::string(c.application) + "|" + c.own + (c.underMouse ? " under the mouse" : "");
    QLabel unstyled;
    Design(unstyled);
    Show(unstyled, QStringLiteral("1235 kg"), 93, right);
    const test_kit::ApplicationStyleSheet sheet(QString::fromLatin1(c.application));
    TWeightPanel panel;
    QLabel reference;
    for (QLabel* label : {static_cast<QLabel*>(&panel), &reference}) {
      Design(*label);
      label->setStyleSheet(QString::fromLatin1(c.own));
      Show(*label, QStringLiteral("1235 kg"), 93, right);
      label->setAttribute(Qt::WA_UnderMouse, c.underMouse);  // as Qt marks the widget hovered
    }
    const QImage shown = panel.grab().toImage();
    const QImage byQLabel = reference.grab().toImage();
    EXPECT_EQ(Differing(shown, byQLabel), 0) << described;
    EXPECT_EQ(panel.GlyphImages().Drawn() == 0, c.applies) << described;
    EXPECT_EQ(Differing(byQLabel, unstyled.grab().toImage()) > 0, c.shows) << described;
  }
}

// A glyph is drawn once per size and place; a text shown again draws nothing new, and the
// cache stays within its bounds whatever sizes come.
TEST(WeightPanel, GlyphImagesAreMadeOncePerGlyphAndSizeAndStayBounded) {
  TWeightPanel panel;
  Design(panel);
  const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
  Show(panel, QStringLiteral("1235 kg"), 93, right);
  panel.grab();
  const long first = panel.GlyphImages().Drawn();
  EXPECT_EQ(first, 7);                                // "1235 kg", the space too
  Show(panel, QStringLiteral("1236 kg"), 93, right);  // only the last digit is new
  panel.grab();
  EXPECT_EQ(panel.GlyphImages().Drawn(), first + 1);
  Show(panel, QStringLiteral("1235 kg"), 93, right);
  panel.grab();
  EXPECT_EQ(panel.GlyphImages().Drawn(), first + 1);
  for (int pixels = 65; pixels < 200; ++pixels) {
    Show(panel, QStringLiteral("-1234567890 kg"), pixels, right);
    panel.grab();
    EXPECT_LE(panel.GlyphImages().Size(), panel.GlyphImages().Capacity());
  }
}

// A glyph from the cache covers the pixels Qt's own fill of its outline covers, whatever came
// before: the same glyph at the same fraction of a pixel in another size or colour, or at
// another fraction.
TEST(GlyphImageCache, DrawsEachGlyphAsQtFillsItsOutline) {
  struct Draw {
    int pixels;
    QPointF at;
    QRgb colour;
  };
  const std::vector<Draw> draws = {
      {93, {20, 100}, 0xFFFFFF00},    {80, {20, 100}, 0xFFFFFF00},      {93, {20, 100}, 0xFF00FF00},
      {93, {20.5, 100}, 0xFFFFFF00},  {93, {20.25, 99.75}, 0xFFFFFF00}, {93, {21, 101}, 0xFFFFFF00},
      {120, {20.5, 100}, 0xFFFFFF00},
  };
  TGlyphImageCache cache;
  for (const Draw& draw : draws) {
    const QRawFont font = QRawFont::fromFont(PanelFont(draw.pixels));
    const quint32 glyph = font.glyphIndexesForString(QStringLiteral("8")).value(0);
    QImage cached(160, 160, QImage::Format_RGB32);
    QImage qt(160, 160, QImage::Format_RGB32);
    cached.fill(QColor(0, 0, 0x80));
    qt.fill(QColor(0, 0, 0x80));
    {
      QPainter painter(&cached);
      cache.Draw(painter, font, glyph, draw.at, draw.colour);
    }
    {
      QPainter painter(&qt);
      painter.setPen(QColor::fromRgba(draw.colour));
      QGlyphRun run;
      run.setRawFont(font);
      run.setGlyphIndexes({glyph});
      run.setPositions({QPointF(0, 0)});
      painter.drawGlyphRun(draw.at, run);
    }
    EXPECT_EQ(Differing(cached, qt), 0) << draw.pixels << " px at " << draw.at.x() << ", "
                                        << draw.at.y() << " in " << std::hex << draw.colour;
  }
  // 21, 101 is 20, 100 a whole pixel further: the one image that was there already.
  EXPECT_EQ(cache.Drawn(), static_cast<long>(draws.size()) - 1);
}

// A cache that overflows again and again, with the glyphs of several fonts at the same place and
// colour (their keys differ only in the font): each glyph is found again right after it was
// drawn, and its image is always its own font's, never that of a font seen before the overflow.
TEST(GlyphImageCache, AfterOverflowingFindsTheGlyphJustDrawnAndNeverGivesAnotherFontsImage) {
  ASSERT_TRUE(test_kit::loadFonts(
      {test_kit::kLiberationSansBold, test_kit::kLiberationSerifBold, test_kit::kDejaVuSans}));
  std::vector<QRawFont> fonts;
  for (const char* family : {"Liberation Sans", "Liberation Serif", "DejaVu Sans"}) {
    QFont font(QString::fromLatin1(family));
    font.setPixelSize(93);
    fonts.push_back(QRawFont::fromFont(font));
    ASSERT_EQ(fonts.back().familyName(), QString::fromLatin1(family));
  }
  const QPointF at(20.25, 100);
  const QRgb yellow = 0xFFFFFF00;
  TGlyphImageCache cache(4);
  TGlyphImageCache unbounded(1000);  // each glyph's own image, never overflowing
  int step = 0;
  for (const QChar character : QStringLiteral("8088018202883")) {
    for (std::size_t f = 0; f < fonts.size(); ++f, ++step) {
      // The fonts in turn, every other round backwards, so that each comes at each index.
      const QRawFont& font = fonts[(step / 3) % 2 == 0 ? f : fonts.size() - 1 - f];
      const quint32 glyph = font.glyphIndexesForString(QString(character)).value(0);
      const TGlyphImageCache::TPlacement own = unbounded.Place(font, glyph, at, yellow);
      const TGlyphImageCache::TPlacement placed = cache.Place(font, glyph, at, yellow);
      EXPECT_EQ(placed.at, own.at) << "step " << step;
      EXPECT_EQ(placed.image, own.image) << "step " << step << ": another font's image";
      const long drawn = cache.Drawn();
      EXPECT_EQ(cache.Place(font, glyph, at, yellow), placed) << "step " << step;
      EXPECT_EQ(cache.Drawn(), drawn) << "step " << step << ": not found again";
      EXPECT_LE(cache.Size(), cache.Capacity());
    }
  }
  EXPECT_GT(cache.Drawn(), 2L * cache.Capacity());  // it overflowed, more than once
}

// The shrink-to-fit rule measures with the panel's kept layouts: the same widths as
// QFontMetrics gives, for texts seen before and new ones, in every size, and for the "x" whose
// half QLabel indents its text by inside a frame.
TEST(WeightPanel, MeasuresTextsAsQFontMetrics) {
  TWeightPanel panel;
  for (const int pixels : {8, 53, 64, 65, 93, 140}) {
    for (const char* text :
         {"1235 kg", "-99999 kg", "0 kg", "---- kg", "warm up...", "-3000000000 kg", "1235 kg"}) {
      const QString shown = QString::fromLatin1(text);
      EXPECT_EQ(panel.TextAdvance(shown, PanelFont(pixels)),
                QFontMetrics(PanelFont(pixels)).horizontalAdvance(shown))
          << text << " at " << pixels << " px";
    }
    EXPECT_EQ(panel.TextAdvance(QStringLiteral("x"), PanelFont(pixels)),
              QFontMetrics(PanelFont(pixels)).horizontalAdvance(QLatin1Char('x')))
        << pixels << " px";
  }
}
