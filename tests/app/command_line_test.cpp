// The desktop program's own command line: "-l=login" and "-t=language id".
#include "app/command_line.h"

#include <QTest>

class CommandLineTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void Option_data();
  void Option();
  void LanguageId_data();
  void LanguageId();
};

// Each row gives a command line without the program path, an option name, and the expected result:
// whether the option is present and its value. Rows "letter after the name" and "only the first
// occurrence counts" together show that only the first place the name appears is judged, even when
// a later one would match.
void CommandLineTest::Option_data() {
  QTest::addColumn<QString>("line");
  QTest::addColumn<QString>("name");
  QTest::addColumn<bool>("present");
  QTest::addColumn<QString>("value");
  QTest::newRow("login after =") << "-l=demo@sip.example" << "-l" << true << "demo@sip.example";
  QTest::newRow("value ends at the next blank") << "-l=a@b.c -t=1033" << "-l" << true << "a@b.c";
  QTest::newRow("second option found after a blank") << "-l=a@b.c -t=1033" << "-t" << true << "1033";
  // A blank right after the name still makes the option present, but only "=" starts a value, so
  // the value stays empty.
  QTest::newRow("blank instead of =: present, empty") << "-l demo@sip.example" << "-l" << true << "";
  QTest::newRow("name at the end: present, empty") << "-x -l" << "-l" << true << "";
  QTest::newRow("= with nothing after") << "-l=" << "-l" << true << "";
  QTest::newRow("= then a blank") << "-l= x@y.z" << "-l" << true << "";
  QTest::newRow("letter after the name: absent") << "-lfoo" << "-l" << false << "";
  QTest::newRow("only the first occurrence counts") << "-lfoo -l=a@b.c" << "-l" << false << "";
  QTest::newRow("first of two is used") << "-l=first@a.b -l=second@a.b" << "-l" << true << "first@a.b";
  QTest::newRow("inside a word: absent") << "x-l=a@b.c" << "-l" << false << "";
  QTest::newRow("inside another value: absent, no later look")
      << "-t=9-l=a@b.c -l=c@d.e" << "-l" << false << "";
  QTest::newRow("many blanks before") << "      -t=1033     " << "-t" << true << "1033";
  QTest::newRow("tab counts as a blank") << "x\t-t=1049" << "-t" << true << "1049";
  QTest::newRow("absent") << "something else" << "-t" << false << "";
  QTest::newRow("empty line") << "" << "-l" << false << "";
  // The value runs up to the next blank, so any "=" or "#" inside it is kept.
  QTest::newRow("value keeps = and #") << "-l=12#a=b@c.d" << "-l" << true << "12#a=b@c.d";
  QTest::newRow("upper case is another option") << "-L=a@b.c" << "-l" << false << "";
}

void CommandLineTest::Option() {
  QFETCH(QString, line);
  QFETCH(QString, name);
  QFETCH(bool, present);
  QFETCH(QString, value);
  const CommandLineOption option = FindCommandLineOption(line, name);
  QCOMPARE(option.present, present);
  QCOMPARE(option.value, value);
}

// Only a whole unsigned decimal number from 0 to 65535 is taken. A sign, a hex prefix, trailing
// letters or a larger value all give 0, the same result as an empty value or "0" itself.
void CommandLineTest::LanguageId_data() {
  QTest::addColumn<QString>("value");
  QTest::addColumn<uint>("id");
  QTest::newRow("US English") << "1033" << 1033u;
  QTest::newRow("Russian") << "1049" << 1049u;
  QTest::newRow("largest id") << "65535" << 65535u;
  QTest::newRow("empty") << "" << 0u;
  QTest::newRow("letters") << "abc" << 0u;
  QTest::newRow("number then letters") << "1033abc" << 0u;
  QTest::newRow("too large for a language id") << "65536" << 0u;
  QTest::newRow("too large for any integer") << "99999999999" << 0u;
  QTest::newRow("negative") << "-1033" << 0u;
  QTest::newRow("plus sign") << "+1033" << 0u;
  QTest::newRow("hex") << "0x409" << 0u;
  QTest::newRow("zero") << "0" << 0u;
}

void CommandLineTest::LanguageId() {
  QFETCH(QString, value);
  QFETCH(uint, id);
  QCOMPARE(RequestedLanguageId(value), id);
}

QTEST_GUILESS_MAIN(CommandLineTest)
#include "command_line_test.moc"
