#pragma once

#include "ui/main_interface.h"

// The family the panels ask for. Where it is not installed, fontconfig's
// metric alias for "Arial" (Liberation Sans on Debian, with Cyrillic glyphs)
// stands in, so captions keep about the widths the layout was made for.
inline constexpr char16_t kMainFontFamily[] = u"Microsoft Sans Serif";

// The main window's three fonts: pixel heights 16, 16 bold (weight 700) and 20.
MainFonts MakeMainFonts();
