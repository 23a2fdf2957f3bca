#include "ui/main_fonts.h"

#include <QStringList>

namespace {

QFont MakeFont(int pixel_height, QFont::Weight weight) {
  QFont font;
  font.setFamilies(QStringList{QString::fromUtf16(kMainFontFamily), QStringLiteral("Arial")});
  font.setStyleHint(QFont::SansSerif, QFont::PreferQuality);
  font.setPixelSize(pixel_height);
  font.setWeight(weight);
  return font;
}

}  // namespace

MainFonts MakeMainFonts() {
  MainFonts fonts;
  fonts.normal = MakeFont(16, QFont::Normal);
  fonts.bold = MakeFont(16, QFont::Bold);
  fonts.large = MakeFont(20, QFont::Normal);
  return fonts;
}
