// An application style sheet for the span of a test: the one before is put back at its end, so
// that no later test of the process is drawn under it.
#pragma once

#include <QApplication>
#include <QString>

namespace test_kit {

class ApplicationStyleSheet {
 public:
  explicit ApplicationStyleSheet(const QString& sheet) : before_(qApp->styleSheet()) {
    qApp->setStyleSheet(sheet);
  }
  ~ApplicationStyleSheet() { qApp->setStyleSheet(before_); }
  ApplicationStyleSheet(const ApplicationStyleSheet&) = delete;
  ApplicationStyleSheet& operator=(const ApplicationStyleSheet&) = delete;

 private:
  QString before_;
};

}  // namespace test_kit
