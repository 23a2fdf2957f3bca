#include "ui/main_fonts.h"

#include <QStringList>

namespace {

QFont MakeFont(int pixel_height, QFont::Weight weight) {
  QFont font(QString::fromUtf16(kMainFontFamily));
  font.setStyleHint(QFont::SansSerif, QFont::PreferQuality);
  font.setPixelSize(pixel_height);
  font.setWeight(weight);
  return font;
}

}  // namespace

MainFonts MakeMainFonts() {
  // Where the family is missing, ask fontconfig for Arial instead: its metric
  // aliases give Liberation Sans (or Arimo), which has Cyrillic and the
  // widths the layout was made for. Its own fallback would be any sans font.
  static const bool substituted = [] {
    QFont::insertSubstitutions(QString::fromUtf16(kMainFontFamily),
                               QStringList{QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
    return true;
  }();
  (void)substituted;
  MainFonts fonts;
  fonts.normal = MakeFont(16, QFont::Normal);
  fonts.bold = MakeFont(16, QFont::Bold);
  fonts.large = MakeFont(20, QFont::Normal);
  return fonts;
}
