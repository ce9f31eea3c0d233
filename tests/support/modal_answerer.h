// Answers modal message boxes as an operator would: records each box's text and presses OK.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>

namespace test_kit {

class ModalAnswerer {
 public:
  ModalAnswerer() {
    // Checked every 5 ms while an event loop runs, including the nested loop of a box shown with
    // exec().
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { answer(); });
    timer_.start();
  }

  const QStringList& texts() const { return texts_; }
  const QStringList& titles() const { return titles_; }

 private:
  void answer() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // answered_ keeps a box that stays active after its click, or has no OK button, from being
    // recorded twice; the QPointer clears once the box is destroyed.
    if (box == nullptr || box == answered_) return;
    answered_ = box;
    texts_.append(box->text());
    titles_.append(box->windowTitle());
    if (QAbstractButton* ok = box->button(QMessageBox::Ok)) ok->click();
  }

  QTimer timer_;
  QPointer<QMessageBox> answered_;
  QStringList texts_;
  QStringList titles_;
};

}  // namespace test_kit
