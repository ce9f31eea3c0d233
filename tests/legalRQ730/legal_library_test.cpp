// The library's C interface inside a widget application.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QWidget>

#include "drivers/LEGALRQ730.h"
#include "legalRQ730/signature.h"
#include "modal_answerer.h"

namespace {

// Returns the first visible top-level window titled Legal display, or null; message boxes are
// skipped so an info box is never taken for the display.
QWidget* legalWindow() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->windowTitle() == "Legal display" && w->isVisible() && !qobject_cast<QMessageBox*>(w)) {
      return w;
    }
  }
  return nullptr;
}

}  // namespace

// The library draws its display once off screen when the event loop first runs (so that Init is
// quick); that leaves no window behind, and only Init opens the display.
TEST(LegalLibrary, NoWindowBeforeInitAlthoughTheEventLoopRan) {
  // Three turns of the event loop, so work posted during one turn also runs before the check.
  for (int turn = 0; turn < 3; ++turn) QApplication::processEvents();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    EXPECT_NE(w->windowTitle(), "Legal display") << "a window before Init";
  }
  // The third and fourth arguments place the window, as the position checked below shows; a result
  // of 1 means Init succeeded.
  ASSERT_EQ(LegalRQ730_Init(0, 0, 20, 40, 4, 1, 50, 0, 0, 0, 0), 1);
  QWidget* window = legalWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->pos(), QPoint(20, 40));
  // With no weight written yet the weight label shows dashes.
  EXPECT_EQ(window->findChild<QLabel*>("weight")->text(), "------");
}

TEST(LegalLibrary, InfoBeforeInitThenDisplayAtItsPositionWithCheckedValues) {
  {
    // Scoped so this answerer catches only the box opened before Init.
    test_kit::ModalAnswerer answerer;
    LegalRQ730_ShowInfo();
    ASSERT_EQ(answerer.texts().size(), 1);
    EXPECT_TRUE(answerer.texts()[0].contains("Serial number: --"));
  }
  ASSERT_EQ(LegalRQ730_Init(0, 0, -5, 300, 4, 1, 50, 0, 0, 0, 0), 1);
  QWidget* window = legalWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->pos(), QPoint(-5, 300));

  LegalRQ730_WriteSerialNumber(1, 73012345);
  LegalRQ730_WriteAdjustmentCounter(1, 7);
  LegalRQ730_WriteUnit(1, 1);
  LegalRQ730_WriteCapacity(1, 3000);
  LegalRQ730_WriteChecksum(1, 0xC0DE);
  LegalRQ730_WriteDivision(1, 1);
  // Signed over the serial number and adjustment counter written just before, so the label accepts
  // the weight.
  LegalRQ730_WriteWeight(1, legal_rq730::signWeight(73012345, 7, 1234), 1234);
  auto* weight = window->findChild<QLabel*>("weight");
  ASSERT_NE(weight, nullptr);
  EXPECT_EQ(weight->text(), "1234 kg");
  // A value other than the weight's signature: the label shows dashes instead of the weight.
  LegalRQ730_WriteWeight(1, 0xFFFF, 1234);
  EXPECT_EQ(weight->text(), "------");
  auto* zero = window->findChild<QLabel*>("zeroMark");
  // A signed zero flag of 1 shows the zero mark; a signed 0 hides it again.
  LegalRQ730_WriteZeroIndication(1, legal_rq730::signZeroIndication(73012345, 7, 1), 1);
  EXPECT_FALSE(zero->isHidden());
  LegalRQ730_WriteZeroIndication(1, legal_rq730::signZeroIndication(73012345, 7, 0), 0);
  EXPECT_TRUE(zero->isHidden());
  // The range follows the parameters, also when they change between weights.
  auto* range = window->findChild<QLabel*>("range");
  EXPECT_EQ(range->text(), "Max 3000 kg  d = 1 kg");
  LegalRQ730_WriteDivision(1, 2);
  // 617 divisions at d = 2 kg are 1234 kg, so the weight text stays the same while the range text
  // follows the new division.
  LegalRQ730_WriteWeight(1, legal_rq730::signWeight(73012345, 7, 617), 617);
  EXPECT_EQ(range->text(), "Max 3000 kg  d = 2 kg");
  EXPECT_EQ(weight->text(), "1234 kg");

  test_kit::ModalAnswerer answerer;
  LegalRQ730_ShowInfo();
  ASSERT_EQ(answerer.texts().size(), 1);
  EXPECT_TRUE(answerer.texts()[0].contains("Serial number: 73012345"));
  // The checksum appears in upper-case hex with a 0x prefix.
  EXPECT_TRUE(answerer.texts()[0].contains("Parameter checksum: 0xC0DE"));
}
