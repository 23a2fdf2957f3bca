/*
 * Checks Format, a printf-style formatter that takes a char16_t format string and returns a
 * QString. Each _data slot calls Format while it adds rows, and the paired slot only compares the
 * stored result with the expected text. The conversions follow C printf for flags, width,
 * precision, %% and the I64 length. Integers without I64 are taken at 32 bits, so -1 prints as
 * ffffffff under %08x and as 4294967295 under %u. A bad format does not fail: Format writes a
 * marker such as %!d(MISSING) into the text, and a huge width is capped at 4096 characters.
 */
#include "engine/text_format.h"

#include <QTest>

class TextFormatTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void Conversions_data();
  void Conversions();
  void BadFormatsShowAMarker_data();
  void BadFormatsShowAMarker();
};

void TextFormatTest::Conversions_data() {
  QTest::addColumn<QString>("result");
  QTest::addColumn<QString>("expected");
  QTest::newRow("text and number") << Format(u"Reply from %s: bytes=%d", QStringLiteral("10.0.0.1"), 512)
                                   << QStringLiteral("Reply from 10.0.0.1: bytes=512");
  QTest::newRow("HRESULT with leading zeros") << Format(u"0x%08x", 0x2AF9u) << QStringLiteral("0x00002af9");
  QTest::newRow("%8.8x pads by precision") << Format(u"HRESULT 0x%8.8x", 0x80040154u)
                                           << QStringLiteral("HRESULT 0x80040154");
  QTest::newRow("negative as %08x is 32-bit") << Format(u"%08x", -1) << QStringLiteral("ffffffff");
  QTest::newRow("%3d right-aligns the TTL") << Format(u"[%3d]", 7) << QStringLiteral("[  7]");
  QTest::newRow("%02d and %03d") << Format(u"%02d:%02d.%03d", 1, 2, 3) << QStringLiteral("01:02.003");
  QTest::newRow("%04d") << Format(u"%04d", 42) << QStringLiteral("0042");
  QTest::newRow("%04x and %02X") << Format(u"%04x-%02X", 0xab, 0xc) << QStringLiteral("00ab-0C");
  QTest::newRow("%+d on both signs") << Format(u"%+dm %+dm", 180, -60) << QStringLiteral("+180m -60m");
  QTest::newRow("%% is a percent") << Format(u"%d%%", 20) << QStringLiteral("20%");
  QTest::newRow("%u of a negative value wraps at 32 bits") << Format(u"%u", -1) << QStringLiteral("4294967295");
  // 0x80072AF9 is 2147953401 unsigned. Read as a signed 32-bit value it is 2147953401 minus 2^32,
  // which is -2147013895.
  QTest::newRow("%d of a large unsigned is 32-bit signed") << Format(u"%d", 0x80072AF9u)
                                                          << QStringLiteral("-2147013895");
  QTest::newRow("I64 keeps 64 bits") << Format(u"%I64u", 5000000000ull) << QStringLiteral("5000000000");
  QTest::newRow("Cyrillic text") << Format(u"Старт \"%s\"", QStringLiteral("Проверка")) << QStringLiteral("Старт \"Проверка\"");
  QTest::newRow("width on text, left aligned") << Format(u"[%-5s|%5s]", QStringLiteral("ab"), QStringLiteral("cd"))
                                               << QStringLiteral("[ab   |   cd]");
  QTest::newRow("precision cuts text") << Format(u"%.3s", QStringLiteral("abcdef")) << QStringLiteral("abc");
  QTest::newRow("no conversions") << Format(u"plain") << QStringLiteral("plain");
  // A null text pointer prints as nothing.
  QTest::newRow("null text argument") << Format(u"[%s]", static_cast<const char16_t*>(nullptr)) << QStringLiteral("[]");
}

void TextFormatTest::Conversions() {
  QFETCH(QString, result);
  QFETCH(QString, expected);
  QCOMPARE(result, expected);
}

void TextFormatTest::BadFormatsShowAMarker_data() {
  QTest::addColumn<QString>("result");
  QTest::addColumn<QString>("expected");
  // A marker is %!, the conversion letter and the reason in parentheses. The rest of the text is
  // still formatted, as the "a: " before the marker shows.
  QTest::newRow("too few arguments") << Format(u"%s: %d", QStringLiteral("a")) << QStringLiteral("a: %!d(MISSING)");
  QTest::newRow("number for %s") << Format(u"%s", 5) << QStringLiteral("%!s(BADARG)");
  QTest::newRow("text for %d") << Format(u"%d", QStringLiteral("x")) << QStringLiteral("%!d(BADARG)");
  QTest::newRow("unknown conversion") << Format(u"%q", 1) << QStringLiteral("%!q(BADVERB)");
  QTest::newRow("lone percent at the end") << Format(u"100%") << QStringLiteral("100%!%(NOVERB)");
  // Only the length is compared: the width of 999999999 is capped, so the single digit padded to
  // that width gives 4096 characters.
  QTest::newRow("huge width is capped") << QString::number(Format(u"%999999999d", 1).size()) << QStringLiteral("4096");
}

void TextFormatTest::BadFormatsShowAMarker() {
  QFETCH(QString, result);
  QFETCH(QString, expected);
  QCOMPARE(result, expected);
}

QTEST_GUILESS_MAIN(TextFormatTest)
#include "text_format_test.moc"
