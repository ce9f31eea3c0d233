// Fonts that tests lay text out in, loaded from their installed files. A test that depends on
// a font's kerning or glyph shapes must run in the font it was written for, not in whatever
// fontconfig substitutes when that font is missing; a missing file fails the test with the
// Debian package that brings it (./run test installs them).
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QFontDatabase>
#include <QString>
#include <QStringList>
#include <initializer_list>
#include <set>
#include <string>

namespace test_kit {

struct InstalledFont {
  const char* family;   // the family the file names itself
  const char* file;     // where its Debian package installs it
  const char* package;  // that package
};

inline constexpr InstalledFont kLiberationSansBold{
    "Liberation Sans", "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf",
    "fonts-liberation2"};
inline constexpr InstalledFont kLiberationSerifBold{
    "Liberation Serif", "/usr/share/fonts/truetype/liberation2/LiberationSerif-Bold.ttf",
    "fonts-liberation2"};
inline constexpr InstalledFont kDejaVuSans{
    "DejaVu Sans", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "fonts-dejavu-core"};
inline constexpr InstalledFont kDejaVuSansBold{
    "DejaVu Sans", "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", "fonts-dejavu-core"};
inline constexpr InstalledFont kDejaVuSerif{
    "DejaVu Serif", "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", "fonts-dejavu-core"};

// Loads each font's file into the application's font database (once per process); fails with
// the file and its package when a file is absent, or names another family than expected.
inline ::testing::AssertionResult loadFonts(std::initializer_list<InstalledFont> fonts) {
  static std::set<std::string> loaded;
  for (const InstalledFont& font : fonts) {
    if (loaded.count(font.file) != 0) continue;
    const QString file = QString::fromLatin1(font.file);
    if (!QFile::exists(file)) {
      return ::testing::AssertionFailure()
             << "this test is laid out in " << font.family << ", but " << font.file
             << " is missing: install the Debian package " << font.package;
    }
    const int id = QFontDatabase::addApplicationFont(file);
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (id < 0 || !families.contains(QString::fromLatin1(font.family))) {
      return ::testing::AssertionFailure()
             << font.file << " (package " << font.package << ") did not load as "
             << font.family << " (families: " << families.join(QStringLiteral(", ")).toStdString()
             << ")";
    }
    loaded.insert(font.file);
  }
  return ::testing::AssertionSuccess();
}

}  // namespace test_kit
