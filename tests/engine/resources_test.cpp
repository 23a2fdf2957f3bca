// The compiled-in bundle, the string table format and a per-language bundle
// that replaces the default as a whole.
#include "engine/resources.h"
#include "engine/sf_exception.h"
#include "engine/string_table.h"

#include <QTest>
#include <QtEndian>

// The slots run in declaration order against one shared bundle source, so every slot before the
// last one reads the compiled-in default.
class ResourcesTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void DefaultBundleHasTheSystemTexts();
  void MissingIdGivesEmptyText();
  void VersionTextDropsBlanksAndCommas();
  void Sound102IsTheStatedWaveForm();
  void ParsesEscapes();
  void RejectsMalformedTables_data();
  void RejectsMalformedTables();
  void LanguageBundleReplacesTheWholeBundle();  // last: it changes the process-wide source
};

void ResourcesTest::DefaultBundleHasTheSystemTexts() {
  // The error text is empty when the compiled-in bundle loaded, and it is printed when it is not.
  QVERIFY2(DefaultBundleError().isEmpty(), qPrintable(DefaultBundleError()));
  // Texts are stored as written, with their printf-style placeholders and CR LF endings.
  QCOMPARE(ResourceString(1012), QStringLiteral("-------- Старт \"%s\" --------\r\n"));
  QCOMPARE(ResourceString(110),
           QStringLiteral("Ping statistics for %s:\r\n\r\tPackets: Sent = %d, Received = %d, Lost = %d (%d%% loss),\n"
                          "Approximate round trip times in milli-seconds:\r\n\tMinimum = %dms, Maximum = %dms, "
                          "Average = %dms"));
  // The third letter is a Latin "e", as the product has always had it.
  QCOMPARE(ResourceString(1063), QStringLiteral("Вв") + QLatin1Char('e') + QStringLiteral("дите телефон или e-mail"));
  // Each of the ids 10001 to 10009 must have a text.
  for (uint16_t id = 10001; id <= 10009; ++id) QVERIFY2(!ResourceString(id).isEmpty(), qPrintable(QString::number(id)));
  QVERIFY(ResourceString(10002).endsWith(QLatin1String("/talkwend/bug/issue")));
  // The text of 10008 is built from 10007: it starts with "echotest@" followed by the text of
  // 10007.
  QVERIFY(ResourceString(10008).startsWith(QLatin1String("echotest@") + ResourceString(10007)));
  // Brand deployment values stay under the reserved .example domain.
  for (uint16_t id : {10003, 10006, 10007}) QVERIFY(ResourceString(id).endsWith(QLatin1String(".example")));
}

// An unknown string id and an unknown raw id both give empty results, not an error.
void ResourcesTest::MissingIdGivesEmptyText() {
  QVERIFY(ResourceString(4242).isEmpty());
  QVERIFY(Resources().Raw(999, QStringLiteral("WAVE")).isEmpty());
}

void ResourcesTest::VersionTextDropsBlanksAndCommas() {
  QCOMPARE(Resources().VersionValue(QStringLiteral("\\StringFileInfo\\041904B0\\ProductVersion")),
           QStringLiteral("1, 0, 0, 1"));
  QCOMPARE(Resources().VersionText(), QStringLiteral("1.0.0.1"));
  QCOMPARE(Resources().Language(), uint16_t{0x0419});
}

void ResourcesTest::Sound102IsTheStatedWaveForm() {
  const QByteArray wave = Resources().Raw(102, QStringLiteral("WAVE"));
  // The size is the 44-byte RIFF header plus 160670 data bytes, and the data size at offset 40
  // must say the same.
  QCOMPARE(wave.size(), 44 + 160670);
  QCOMPARE(wave.left(4), QByteArray("RIFF"));
  QCOMPARE(wave.mid(8, 8), QByteArray("WAVEfmt "));
  const auto u16 = [&](int at) { return qFromLittleEndian<quint16>(wave.constData() + at); };
  const auto u32 = [&](int at) { return qFromLittleEndian<quint32>(wave.constData() + at); };
  QCOMPARE(u16(20), quint16{1});      // PCM
  QCOMPARE(u16(22), quint16{1});      // mono
  QCOMPARE(u32(24), quint32{8000});   // samples per second
  QCOMPARE(u16(34), quint16{16});     // bits per sample
  QCOMPARE(wave.mid(36, 4), QByteArray("data"));
  QCOMPARE(u32(40), quint32{160670});
  // Not silence: the signal is meant to be recognised in the echo.
  int loud = 0;
  // Each 16-bit sample is read little-endian, and the loop stops before any odd trailing byte.
  // 160670 bytes hold 80335 samples, and more than 10000 of them must exceed 4000 in magnitude.
  for (int at = 44; at + 1 < wave.size(); at += 2) loud += std::abs(qFromLittleEndian<qint16>(wave.constData() + at)) > 4000;
  QVERIFY(loud > 10000);
  // Other resource types are found by id and type name. The PNG signature and the embedded numbers
  // check that the expected resource came back.
  QVERIFY(Resources().Raw(10001, QStringLiteral("ICON")).startsWith("\x89PNG"));
  QVERIFY(Resources().Raw(1029, QStringLiteral("DIALOG")).contains("1005"));
  QVERIFY(Resources().Raw(1031, QStringLiteral("MENU")).contains("32774"));
}

void ResourcesTest::ParsesEscapes() {
  // The input covers a UTF-8 byte order mark, a comment, an empty line, a CR LF ending, trailing
  // blanks, a tab before the text, and every escape the reader accepts.
  const StringTable table = ParseStringTable(
      "\xEF\xBB\xBF# comment\n\n7 \"a\\r\\n\\t\\\"q\\\" \\\\ \\u0416\"  \r\n  8\t\"\"\n", QStringLiteral("t.txt"));
  QVERIFY2(table.error.isEmpty(), qPrintable(table.error));
  QCOMPARE(table.entries.size(), size_t{2});
  QCOMPARE(table.entries.at(7), QStringLiteral("a\r\n\t\"q\" \\ Ж"));
  // An empty quoted text is a valid entry, which differs from a missing id.
  QCOMPARE(table.entries.at(8), QString());
}

void ResourcesTest::RejectsMalformedTables_data() {
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<QString>("error");
  QTest::newRow("duplicate id") << QByteArray("1 \"a\"\n1 \"b\"\n") << "t.txt:2: id 1 stands twice";
  QTest::newRow("no closing quote") << QByteArray("1 \"a\n") << "t.txt:1: text without closing quote";
  QTest::newRow("unknown escape") << QByteArray("\n1 \"a\\q\"\n") << "t.txt:2: unknown escape \\q";
  // Ids are 16-bit, so 65536 is the first value out of range.
  QTest::newRow("id too large") << QByteArray("65536 \"a\"\n") << "t.txt:1: id out of range 0..65535";
  QTest::newRow("text not quoted") << QByteArray("5 abc\n") << "t.txt:1: expected white space and a quoted text after the id";
  QTest::newRow("no id") << QByteArray("\"abc\"\n") << "t.txt:1: expected a decimal id";
  QTest::newRow("trailing characters") << QByteArray("5 \"a\" b\n") << "t.txt:1: unexpected characters after the text";
  QTest::newRow("short \\u escape") << QByteArray("5 \"\\u12\"\n") << "t.txt:1: \\u needs four hexadecimal digits";
  QTest::newRow("not UTF-8") << QByteArray("5 \"\xff\xfe\"\n") << "t.txt:1: the line is not valid UTF-8";
}

void ResourcesTest::RejectsMalformedTables() {
  QFETCH(QByteArray, content);
  QFETCH(QString, error);
  QCOMPARE(ParseStringTable(content, QStringLiteral("t.txt")).error, error);
}

void ResourcesTest::LanguageBundleReplacesTheWholeBundle() {
  QString error;
  // A failed load names the path in its error and leaves the current bundle in place.
  QVERIFY(!LoadLanguageBundle(QStringLiteral("/nonexistent/RevizerarENU.rcc"), &error));
  QVERIFY(error.contains(QLatin1String("RevizerarENU.rcc")));
  QCOMPARE(ResourceString(1020), QStringLiteral("Отлично"));  // unchanged after a failed load

  QVERIFY2(LoadLanguageBundle(QStringLiteral(TEST_BUNDLE_ENU), &error), qPrintable(error));
  QCOMPARE(ResourceString(1020), QStringLiteral("Excellent"));
  QCOMPARE(ResourceString(10005), QStringLiteral("Testbrand"));
  // The whole bundle is replaced: what the language bundle lacks is missing, not Russian.
  QVERIFY(ResourceString(1012).isEmpty());
  QVERIFY(Resources().Raw(102, QStringLiteral("WAVE")).isEmpty());
  // The version text now comes from the new bundle as well.
  QCOMPARE(Resources().VersionText(), QStringLiteral("2.3.4.5"));
}

QTEST_GUILESS_MAIN(ResourcesTest)
#include "resources_test.moc"
