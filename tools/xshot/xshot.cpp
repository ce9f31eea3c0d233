// xshot FILE.png: saves a picture of the whole primary screen (used by `./run demo` under Xvfb).
// The picture is encoded in memory and written beside FILE, then put in its place: never through
// a link planted at the name, never onto a device.
#include <QBuffer>
#include <QByteArray>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "safe_file/output_file.h"

int main(int argc, char* argv[]) {
  QGuiApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: xshot FILE.png\n");
    return 2;
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    std::fprintf(stderr, "xshot: no screen\n");
    return 1;
  }
  const QPixmap picture = screen->grabWindow(0);
  QByteArray png;
  QBuffer buffer(&png);
  if (picture.isNull() || !buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG")) {
    std::fprintf(stderr, "xshot: no picture of the screen\n");
    return 1;
  }
  safe_file::Opened opened = safe_file::OutputFile::replaceOnCommit(argv[1]);
  std::optional<std::string> failure;
  if (auto* reason = std::get_if<std::string>(&opened)) {
    failure = *reason;
  } else {
    safe_file::OutputFile& file = std::get<safe_file::OutputFile>(opened);
    failure = file.write(std::string_view(png.constData(), static_cast<size_t>(png.size())));
    if (!failure) failure = file.commit();
  }
  if (failure) {
    std::fprintf(stderr, "xshot: cannot write %s: %s\n", argv[1], failure->c_str());
    return 1;
  }
  return 0;
}
