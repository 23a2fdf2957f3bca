// The login rule of the start panel.
#include "ui/reg_exp_helper.h"

#include <QElapsedTimer>
#include <QTest>

// Checks IsValidLogin against fixed rows, pins the stored patterns, times long inputs, and checks
// the helper's single instance.
class LoginRuleTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void PatternsAsStored();
  void Rule_data();
  void Rule();
  void LongAndHostileInputsAnswerQuickly_data();
  void LongAndHostileInputsAnswerQuickly();
  void OneInstance();
};

// Pins both stored patterns character for character, so a change to either must be made here as
// well.
void LoginRuleTest::PatternsAsStored() {
  QCOMPARE(QString::fromUtf16(RegExpHelper::kLocalPartPattern), QStringLiteral("^([a-z0-9#\\*\\_\\-]+(\\.)*)+@"));
  QCOMPARE(QString::fromUtf16(RegExpHelper::kDomainPattern), QStringLiteral("@([a-z0-9\\-]+(\\-*\\.))+[a-z0-9]+$"));
}

void LoginRuleTest::Rule_data() {
  QTest::addColumn<QString>("login");
  QTest::addColumn<bool>("valid");
  // Valid
  QTest::newRow("letters, digits, two labels") << "user01@sip.example" << true;
  QTest::newRow("mixed case") << "UsEr@SiP.ExAmPlE" << true;
  QTest::newRow("three labels") << "a@b.c.d" << true;
  QTest::newRow("one-letter parts") << "a@b.c" << true;
  QTest::newRow("dots inside the user part") << "first.last@a.example" << true;
  QTest::newRow("two dots in a row inside the user part") << "a..b@a.example" << true;
  QTest::newRow("user part symbols #*_-") << "a*b_c-d@a.example" << true;
  QTest::newRow("hyphens around a middle label") << "u@-mid-.example" << true;
  QTest::newRow("hyphens before the dot") << "u@ab--.example" << true;
  QTest::newRow("digits and # prefix, then a valid login") << "12345#user@a.example" << true;
  QTest::newRow("anything before the first #") << "a b@c#user@a.example" << true;
  QTest::newRow("second # stays in the user part") << "1#2#user@a.example" << true;
  QTest::newRow("digits only") << "100@10.20" << true;
  // Labels may be digits only, the last one included, so a dotted IPv4 address passes as a domain.
  QTest::newRow("dotted address as domain") << "demo@127.0.0.12" << true;
  // Invalid
  QTest::newRow("empty") << "" << false;
  QTest::newRow("no at sign") << "user.example" << false;
  QTest::newRow("domain without a dot") << "user@example" << false;
  QTest::newRow("two at signs") << "a@b@c.d" << false;
  QTest::newRow("nothing before the at sign") << "@a.example" << false;
  QTest::newRow("user part ends with a dot") << "user.@a.example" << false;
  QTest::newRow("user part is only a dot") << ".@a.example" << false;
  QTest::newRow("user part starts with a dot") << ".user@a.example" << false;
  QTest::newRow("domain ends with a dot") << "user@a.example." << false;
  QTest::newRow("hyphen in the last label") << "user@a.ex-ample" << false;
  QTest::newRow("two dots in the domain") << "user@a..example" << false;
  QTest::newRow("domain starts with a dot") << "user@.a.example" << false;
  QTest::newRow("blank in the user part") << "us er@a.example" << false;
  QTest::newRow("blank at the end") << "user@a.example " << false;
  QTest::newRow("Cyrillic user part") << QString::fromUtf8("логин@a.example") << false;
  QTest::newRow("placeholder text") << QString::fromUtf8("логин@домен") << false;
  QTest::newRow("ends with its first #") << "user@a.example#" << false;
  QTest::newRow("only #") << "#" << false;
  QTest::newRow("# then nothing valid") << "12#user" << false;
  QTest::newRow("control character") << QStringLiteral("us\u0001er@a.example") << false;
  QTest::newRow("newline at the end") << "user@a.example\n" << false;
  // The explicit length of 15 keeps the NUL inside the string; without it the text would end at
  // "user".
  QTest::newRow("NUL inside") << QString::fromUtf16(u"user\0@a.example", 15) << false;
  QTest::newRow("plus in the user part") << "a+b@a.example" << false;
  // A case-insensitive match could fold U+017F to s; the rule takes only a to z.
  QTest::newRow("long s is not an s") << QStringLiteral("u\u017Fer@a.example") << false;
  QTest::newRow("Cyrillic a in the last label") << QStringLiteral("user@a.ex\u0430mple") << false;
}

void LoginRuleTest::Rule() {
  QFETCH(QString, login);
  QFETCH(bool, valid);
  QCOMPARE(IsValidLogin(login), valid);
}

// Inputs of 10 000 characters and more that fail only at their end, where nested quantifiers like
// the stored patterns' could backtrack at length; "a.".repeated(5000) + "a!" puts 10 002
// characters before the at sign.
void LoginRuleTest::LongAndHostileInputsAnswerQuickly_data() {
  QTest::addColumn<QString>("login");
  QTest::addColumn<bool>("valid");
  const QString run(10000, QLatin1Char('a'));
  QTest::newRow("10 000 characters, valid") << run + "@a.example" << true;
  QTest::newRow("long user part failing at its end") << run + "!@a.example" << false;
  QTest::newRow("long dotted user part failing at its end") << QString("a.").repeated(5000) + "a!@a.example" << false;
  // The last label "a-" ends with a hyphen, which only the last label may not hold, so the whole
  // domain is read before it fails.
  QTest::newRow("long domain failing at its end") << "u@" + QString("a-.").repeated(3000) + "a-" << false;
  QTest::newRow("10 000 characters without an at sign") << run << false;
}

void LoginRuleTest::LongAndHostileInputsAnswerQuickly() {
  QFETCH(QString, login);
  QFETCH(bool, valid);
  QElapsedTimer timer;
  timer.start();
  QCOMPARE(IsValidLogin(login), valid);
  // A backtracking blow-up would take seconds to minutes here.
  QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed()) + " ms"));
}

// Two calls must give the same non-null pointer.
void LoginRuleTest::OneInstance() {
  QVERIFY(RegExpHelper::Instance() != nullptr);
  QCOMPARE(RegExpHelper::Instance(), RegExpHelper::Instance());
}

// A QCoreApplication suffices: no widget is made here.
QTEST_GUILESS_MAIN(LoginRuleTest)
#include "login_rule_test.moc"
