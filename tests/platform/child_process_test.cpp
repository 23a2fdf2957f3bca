// Runs real programs (sh, sleep) through the child process layer: the exit
// status and the way a program ended come back as they happened, arguments
// reach the program unchanged, and a program still running at the deadline is
// left to finish and is then collected.
#include "platform/child_process.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTest>
#include <QThread>

class ChildProcessTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void endings_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("end");
    QTest::addColumn<int>("exitStatus");
    const QString sh = QStringLiteral("/bin/sh");
    QTest::newRow("status 0") << sh << QStringList{QStringLiteral("-c"), QStringLiteral("exit 0")}
                              << int(ChildEnd::kExited) << 0;
    QTest::newRow("status other than 0 comes back as it is")
        << sh << QStringList{QStringLiteral("-c"), QStringLiteral("exit 7")} << int(ChildEnd::kExited) << 7;
    // Blanks, quotes, a semicolon and a dollar sign would all be taken apart by
    // a shell; the program must see the very texts it was given.
    QTest::newRow("arguments reach the program unchanged")
        << sh
        << QStringList{QStringLiteral("-c"),
                       QStringLiteral("[ \"$1\" = 'a b;$HOME \"q\"' ] && [ \"$2\" = 'отчёт' ] && [ $# = 2 ]"),
                       QStringLiteral("sh"), QStringLiteral("a b;$HOME \"q\""), QStringLiteral("отчёт")}
        << int(ChildEnd::kExited) << 0;
    QTest::newRow("input and output on the null device")
        << sh
        << QStringList{QStringLiteral("-c"), QStringLiteral("[ \"$(readlink /proc/$$/fd/0)\" = /dev/null ] && "
                                                             "[ \"$(readlink /proc/$$/fd/1)\" = /dev/null ]")}
        << int(ChildEnd::kExited) << 0;
    QTest::newRow("ended by a signal") << sh << QStringList{QStringLiteral("-c"), QStringLiteral("kill -9 $$")}
                                       << int(ChildEnd::kSignalled) << -1;
    QTest::newRow("missing program") << QStringLiteral("/nonexistent/revizerar-no-such-program") << QStringList{}
                                     << int(ChildEnd::kNotStarted) << -1;
  }
  void endings() {
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, end);
    QFETCH(int, exitStatus);
    const ChildRunResult result = RunChildProcess(program, arguments, 10000);
    QCOMPARE(int(result.end), end);
    QCOMPARE(result.exit_status, exitStatus);
    QCOMPARE(result.process_id >= 0, end != int(ChildEnd::kNotStarted));
  }

  void programRunningAtTheDeadlineIsLeftRunningAndCollected() {
    QElapsedTimer waited;
    waited.start();
    const ChildRunResult result = RunChildProcess(QStringLiteral("/bin/sleep"), {QStringLiteral("1")}, 100);
    const qint64 returned_ms = waited.elapsed();
    QCOMPARE(int(result.end), int(ChildEnd::kStillRunning));
    QCOMPARE(result.exit_status, -1);
    QVERIFY2(returned_ms >= 100, qPrintable(QString::number(returned_ms)));
    const QString proc = QStringLiteral("/proc/%1").arg(result.process_id);
    QVERIFY(QFileInfo::exists(proc));
    // Once it ends by itself it is collected: no finished process stays behind.
    const QDeadlineTimer deadline(10000);
    while (QFileInfo::exists(proc) && !deadline.hasExpired()) QThread::msleep(20);
    QVERIFY2(!QFileInfo::exists(proc), "the program left running was never collected");
  }
};

QTEST_GUILESS_MAIN(ChildProcessTest)
#include "child_process_test.moc"
