// The mail hand-over to the desktop's mail client. The real xdg-email opens a
// mail client's compose window, which a test can neither run nor close, so a
// stand-in that records its arguments is put first on PATH (delivery_support.h).

#include "delivery_support.h"
#include "engine/sf_exception.h"
#include "report/mail_handover.h"

#include <QElapsedTimer>
#include <QTest>

#include <csignal>

using delivery_test::MailStandIn;
using delivery_test::ReadAll;
using delivery_test::ScopedEnv;
using delivery_test::WriteBytes;

namespace {

// The code an operation throws, or 0 when it does not throw.
template <typename F>
int32_t ThrownCode(F&& operation) {
  try {
    operation();
  } catch (const Revizerar::Model::ESFException& e) {
    return e.Code();
  }
  return 0;
}

}  // namespace

class MailTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The recipient always travels as the one argument after "--to": blanks,
  // quotes or a leading "-" can neither split it nor make it an option.
  void recipientIsOneArgument_data() {
    QTest::addColumn<QString>("recipient");
    QTest::addColumn<QString>("handed");
    QTest::newRow("plain") << QStringLiteral("support@kestrune.example") << QStringLiteral("support@kestrune.example");
    QTest::newRow("surrounding blanks trimmed") << QStringLiteral("  a@b.example \t") << QStringLiteral("a@b.example");
    QTest::newRow("blanks and quotes inside") << QStringLiteral("\"Support Desk\" a b@c.example; rm -rf x")
                                              << QStringLiteral("\"Support Desk\" a b@c.example; rm -rf x");
    QTest::newRow("looks like an option") << QStringLiteral("--attach=/etc/passwd")
                                          << QStringLiteral("--attach=/etc/passwd");
  }
  void recipientIsOneArgument() {
    QFETCH(QString, recipient);
    QFETCH(QString, handed);
    MailStandIn stand_in;
    CMapiService service;
    service.SetRecipientAddress(recipient);
    service.SetSubject(QStringLiteral("tester-Kestrune"));
    QCOMPARE(ThrownCode([&] { service.Send(); }), 0);
    const auto calls = stand_in.Calls();
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls[0].arguments, (QStringList{QStringLiteral("--utf8"), QStringLiteral("--to"), handed,
                                             QStringLiteral("--subject"), QStringLiteral("tester-Kestrune")}));
  }

  // The whole report: subject, body with the report header, attachments.
  void mailReport() {
    MailStandIn stand_in;
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("tester.log.zip"));
    const QString log = dir.filePath(QStringLiteral("tester.log"));
    QVERIFY(WriteBytes(archive, "PK-archive-bytes"));
    QVERIFY(WriteBytes(log, "log"));
    const ReportInfo info{QStringLiteral("tester-Кестрюн"), QStringLiteral("Иван"), QStringLiteral("a@b.example"),
                          QStringLiteral("+7 900"), QStringLiteral("Звук 😀\r\nпропадает")};
    const QStringList attachments{archive, archive, dir.filePath(QStringLiteral("missing.zip")), log};
    QVERIFY(MailReport(info, attachments, QStringLiteral("support@kestrune.example")));

    const auto calls = stand_in.Calls();
    QCOMPARE(calls.size(), 1);
    const MailStandIn::Call& call = calls[0];
    QCOMPARE(call.Value(QStringLiteral("--to")), QStringLiteral("support@kestrune.example"));
    QCOMPARE(call.Value(QStringLiteral("--subject")), info.subject);
    const QString body = call.Value(QStringLiteral("--body"));
    QVERIFY2(body.startsWith(QStringLiteral("From: a@b.example +7 900\nЗвук 😀\nпропадает\n\nVersion: ")), qPrintable(body));
    QVERIFY2(!body.contains(QLatin1Char('\r')), "the hand-over adds the CR of each line break itself");
    QVERIFY(body.contains(QStringLiteral("\nCustomer: Kestrune\n")));
    // Each usable attachment once, in order; the missing one left out.
    QCOMPARE(call.arguments.count(QStringLiteral("--attach")), 2);
    QCOMPARE(call.attachmentCopies.size(), 2);
    QCOMPARE(ReadAll(call.attachmentCopies[0]), QByteArray("PK-archive-bytes"));
    QCOMPARE(ReadAll(call.attachmentCopies[1]), QByteArray("log"));
    // The mail client reads the attachments when the user sends the message,
    // after the hand-over: they must still be there.
    QVERIFY(QFile::exists(archive) && QFile::exists(log));
  }

  void relativeAttachmentFromCurrentFolder() {
    MailStandIn stand_in;
    QTemporaryDir dir;
    QVERIFY(WriteBytes(dir.filePath(QStringLiteral("report.zip")), "zip"));
    const QString old_current = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    CMapiService service;
    service.SetRecipientAddress(QStringLiteral("a@b.example"));
    service.AddAttachment(QStringLiteral("report.zip"));
    service.AddAttachment(QStringLiteral("./report.zip"));  // the same file once
    service.AddAttachment(QStringLiteral("not-here.zip"));
    const QStringList arguments = service.Arguments();
    QDir::setCurrent(old_current);
    QCOMPARE(arguments.mid(3), (QStringList{QStringLiteral("--attach"), dir.filePath(QStringLiteral("report.zip"))}));
  }

  // A hand-over still running at the end of the wait (the mail client it runs
  // shows the compose window) has the message: Send returns at the wait's end,
  // the program is not killed, and its exit is collected later.
  void stillRunningIsHandedOver() {
    MailStandIn stand_in;
    stand_in.SetMode("compose");
    CMapiService service;
    service.SetRecipientAddress(QStringLiteral("a@b.example"));
    service.SetWaitMs(500);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(ThrownCode([&] { service.Send(); }), 0);
    QVERIFY(timer.elapsed() >= 450 && timer.elapsed() < 2500);
    const auto calls = stand_in.Calls();
    QCOMPARE(calls.size(), 1);
    const auto pid = static_cast<pid_t>(calls[0].pid);
    QVERIFY(pid > 0);
    QCOMPARE(::kill(pid, 0), 0);
    QTRY_VERIFY_WITH_TIMEOUT(::kill(pid, 0) != 0, 10000);
    QVERIFY(MailReport(ReportInfo{}, {}, QStringLiteral("a@b.example"), 300));
    QTRY_COMPARE_WITH_TIMEOUT(stand_in.Calls().size(), 2, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(::kill(static_cast<pid_t>(stand_in.Calls()[1].pid), 0) != 0, 10000);
  }

  void failures_data() {
    QTest::addColumn<QByteArray>("mode");  // how the stand-in behaves; "missing": no mail program at all
    QTest::addColumn<QString>("recipient");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("calls");
    QTest::newRow("no mail program") << QByteArray("missing") << QStringLiteral("a@b.example")
                                     << int(CMapiService::kErrorNoMailProgram) << 0;
    QTest::newRow("empty recipient: program not run") << QByteArray() << QStringLiteral("  ")
                                                      << int(CMapiService::kErrorNoRecipient) << 0;
    QTest::newRow("no mail client known: exit status 3") << QByteArray("fail:3") << QStringLiteral("a@b.example") << 3 << 1;
  }
  void failures() {
    QFETCH(QByteArray, mode);
    QFETCH(QString, recipient);
    QFETCH(int, code);
    QFETCH(int, calls);
    MailStandIn stand_in;
    QTemporaryDir empty_bin;
    std::unique_ptr<ScopedEnv> path;
    if (mode == "missing") path = std::make_unique<ScopedEnv>("PATH", empty_bin.path().toUtf8());
    else stand_in.SetMode(mode);

    CMapiService service;
    service.SetRecipientAddress(recipient);
    service.SetWaitMs(500);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(ThrownCode([&] { service.Send(); }), code);
    QVERIFY2(timer.elapsed() < 5000, "the wait for the mail program is bounded");
    QCOMPARE(stand_in.Calls().size(), calls);
    QVERIFY(!MailReport(ReportInfo{}, {}, recipient, 500));
  }
};

QTEST_GUILESS_MAIN(MailTest)
#include "delivery_mail_test.moc"
