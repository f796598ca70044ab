// trawlex-icons DIR SIZE...: writes Trawlex's program icon as DIR/<N>x<N>/apps/trawlex.png
// for each size, for the desktop's icon theme. Run at build time (offscreen platform).
#include <QDir>
#include <QGuiApplication>

#include <cstdio>

#include "ui/pictures.h"

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: trawlex-icons DIR SIZE...\n");
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    const int size = QString(argv[i]).toInt();
    const QString dir = QString("%1/%2x%2/apps").arg(argv[1]).arg(size);
    if (size <= 0 || !QDir().mkpath(dir) || !trawlex::ui::ProgramIconPicture(size).save(dir + "/trawlex.png")) {
      std::fprintf(stderr, "trawlex-icons: cannot write the %s pixel icon into %s\n", argv[i], argv[1]);
      return 1;
    }
  }
  return 0;
}
