// The programs find their bundles and plugin folder beside their real file,
// however they were started: by that file, through a chain of relative links
// or an absolute one, from a folder whose path has blanks and Cyrillic
// letters. A bundle that is missing, damaged or of another version is
// reported and the built-in texts serve.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The program folder sits at <root>/<this name>/lib/revizerar, so every path the programs print or
// report passes through blanks and Cyrillic letters; consoleBundle also expects the name in the
// standard error.
const QString kFolderName = QStringLiteral("Папка с пробелами");

// exit_code stays -1 when the program did not finish in time or did not exit normally, so a crash
// never passes as exit code 0.
struct Run {
  int exit_code = -1;
  QString out, err;
};

// Waits at most 20 s; on a timeout the process is killed and waited for before the QProcess goes
// out of scope, and err carries "did not finish" instead of the program's output.
Run Start(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  Run run;
  if (!process.waitForFinished(20000)) {
    process.kill();
    process.waitForFinished();
    run.err = QStringLiteral("did not finish");
    return run;
  }
  run.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.out = QString::fromUtf8(process.readAllStandardOutput());
  run.err = QString::fromUtf8(process.readAllStandardError());
  return run;
}

// Splits the probe's lines at their first "=": "file=/a=b" gives key "file" and value "/a=b". A
// line with no "=" or starting with one (eq 0) is skipped, and a repeated key keeps its last
// value.
QMap<QString, QString> KeyValues(const QString& text) {
  QMap<QString, QString> map;
  for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq > 0) map.insert(line.left(eq), line.mid(eq + 1));
  }
  return map;
}

}  // namespace

class ProgramFolderTest : public QObject {
  Q_OBJECT

 private:
  // Holds the whole tree (the program folder, bin, links, abs); QTemporaryDir removes it when the
  // test object goes.
  QTemporaryDir root_;
  QString folder_;  // the program folder, lib/revizerar below the Cyrillic one

  // `name` installed in the program folder, with bin/<name> a chain of two
  // relative links to it and abs/<name> an absolute link.
  void Install(const QString& source, const QString& name) {
    const QString target = folder_ + QLatin1Char('/') + name;
    QVERIFY(QFile::copy(source, target));
    // A relative link resolves from its own folder, links/, so "../<folder>/lib/revizerar/<name>"
    // reaches the installed copy; bin/<name> then points to ../links/<name>, giving two hops.
    QVERIFY(QFile::link(QStringLiteral("../") + kFolderName + QStringLiteral("/lib/revizerar/") + name,
                        root_.filePath(QStringLiteral("links/") + name)));
    QVERIFY(QFile::link(QStringLiteral("../links/") + name, root_.filePath(QStringLiteral("bin/") + name)));
    // This link holds the full path of the copy, so it resolves from anywhere.
    QVERIFY(QFile::link(target, root_.filePath(QStringLiteral("abs/") + name)));
  }

  // A kind not handled here, such as "none", places nothing: the "missing" row depends on that.
  // "cut short" writes the first half of a valid bundle, and "a folder" puts a directory where the
  // file would be.
  void PlaceBundle(const QString& kind, const QString& name) {
    const QString path = folder_ + QLatin1Char('/') + name;
    if (kind == QLatin1String("current")) {
      QVERIFY(QFile::copy(QStringLiteral(TEST_BUNDLE_CURRENT), path));
    } else if (kind == QLatin1String("short")) {
      QVERIFY(QFile::copy(QStringLiteral(TEST_BUNDLE_SHORT), path));
    } else if (kind == QLatin1String("other version")) {
      QVERIFY(QFile::copy(QStringLiteral(TEST_BUNDLE_OLD), path));
    } else if (kind == QLatin1String("not a bundle")) {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write("qres but not really\n");
    } else if (kind == QLatin1String("cut short")) {
      QFile source(QStringLiteral(TEST_BUNDLE_CURRENT));
      QVERIFY(source.open(QIODevice::ReadOnly));
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(source.read(source.size() / 2));
    } else if (kind == QLatin1String("a folder")) {
      QVERIFY(QDir().mkpath(path));
    }
  }

  // Removes every *.rcc entry, whether file or folder; a folder needs removeRecursively because
  // QFile::remove does not take directories.
  void RemoveBundles() {
    for (const QString& name : QDir(folder_).entryList({QStringLiteral("*.rcc")}, QDir::AllEntries | QDir::NoDotAndDotDot)) {
      const QString path = folder_ + QLatin1Char('/') + name;
      if (QFileInfo(path).isDir()) {
        QVERIFY(QDir(path).removeRecursively());
      } else {
        QVERIFY(QFile::remove(path));
      }
    }
  }

 private Q_SLOTS:
  // Builds the tree and installs both programs once; each row only swaps bundles.
  void initTestCase() {
    QVERIFY(root_.isValid());
    folder_ = root_.filePath(kFolderName + QStringLiteral("/lib/revizerar"));
    for (const QString& dir : {folder_, root_.filePath(QStringLiteral("bin")), root_.filePath(QStringLiteral("links")),
                               root_.filePath(QStringLiteral("abs"))}) {
      QVERIFY(QDir().mkpath(dir));
    }
    Install(QStringLiteral(PROGRAM_FOLDER_PROBE), QStringLiteral("program_folder_probe"));
    Install(QStringLiteral(REVIZERAR_CLI), QStringLiteral("revizerar-cli"));
  }

  // Runs before every test function and every data row, so no row sees a bundle an earlier one
  // placed.
  void init() { RemoveBundles(); }

  void lookupStartsFromTheRealFile_data() {
    QTest::addColumn<QString>("start");
    QTest::newRow("the real file") << kFolderName + QStringLiteral("/lib/revizerar");
    QTest::newRow("a chain of relative links") << QStringLiteral("bin");
    QTest::newRow("an absolute link") << QStringLiteral("abs");
  }
  // Whichever way the probe is started, all four paths must lie beside its real file.
  void lookupStartsFromTheRealFile() {
    QFETCH(QString, start);
    PlaceBundle(QStringLiteral("current"), QStringLiteral("revizerarTST.rcc"));
    const Run run = Start(root_.filePath(start + QStringLiteral("/program_folder_probe")), {});
    QCOMPARE(run.exit_code, 0);
    const QMap<QString, QString> seen = KeyValues(run.out);
    // canonicalFilePath resolves every link, including any in the temporary root itself, so the
    // expected paths are the ones a program finds from its real file.
    const QString real_folder = QFileInfo(folder_).canonicalFilePath();
    QCOMPARE(seen.value(QStringLiteral("file")), real_folder + QStringLiteral("/program_folder_probe"));
    QCOMPARE(seen.value(QStringLiteral("folder")), real_folder);
    QCOMPARE(seen.value(QStringLiteral("plugins")), real_folder + QStringLiteral("/plugins"));
    QCOMPARE(seen.value(QStringLiteral("bundle")), real_folder + QStringLiteral("/revizerarTST.rcc"));
  }

  // The console through the chain of links, asked for the language TST: the
  // check's title shows which texts it used.
  void consoleBundle_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("used");
    QTest::addColumn<QString>("complaint");  // part of the standard error; empty: none at all
    QTest::newRow("named after the product") << "current" << "revizerarTST.rcc" << true << "";
    QTest::newRow("named after the program") << "current" << "revizerar-cliTST.rcc" << true << "";
    // "none" is not a kind PlaceBundle knows, so no file exists under this name.
    QTest::newRow("missing") << "none" << "revizerarTST.rcc" << false << "no bundle for the language \"TST\"";
    QTest::newRow("of another version") << "other version" << "revizerarTST.rcc" << false
                                        << "is of version \"2.3.4.5\", the program of version";
    QTest::newRow("lacking a text") << "short" << "revizerarTST.rcc" << false << "lacks the string ids";
    QTest::newRow("not a bundle") << "not a bundle" << "revizerarTST.rcc" << false << "not a resource bundle";
    QTest::newRow("cut short") << "cut short" << "revizerarTST.rcc" << false << "not a resource bundle";
    QTest::newRow("a folder in its place") << "a folder" << "revizerarTST.rcc" << false << "not a readable file";
  }
  void consoleBundle() {
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(bool, used);
    QFETCH(QString, complaint);
    PlaceBundle(kind, name);
    // Started through bin/, the chain of two relative links, so the bundle lookup must follow them
    // to the program folder.
    const Run run = Start(root_.filePath(QStringLiteral("bin/revizerar-cli")),
                          {QStringLiteral("--language"), QStringLiteral("TST"), QStringLiteral("--check"),
                           QStringLiteral("service"), QStringLiteral("--login"), QStringLiteral("demo@127.0.0.18")});
    // Every row must exit with 0: a bad or missing bundle is only reported, never fatal.
    QVERIFY2(run.exit_code == 0, qPrintable(run.err));
    // The title is the first line of the standard output; section(…, 0, 0) gives the whole output
    // when there is no newline.
    const QString title = run.out.section(QLatin1Char('\n'), 0, 0);
    // Texts from the test bundle show as the built-in title with "[TST] " before it, so the title
    // tells which texts the check used.
    QCOMPARE(title, (used ? QStringLiteral("[TST] ") : QString()) + QStringLiteral("Проверка доступности сервера"));
    // No complaint expected means the standard error must be entirely empty; otherwise it must
    // name the fault, say the built-in texts are used and contain the folder's name.
    if (complaint.isEmpty()) {
      QCOMPARE(run.err, QString());
    } else {
      QVERIFY2(run.err.contains(complaint), qPrintable(run.err));
      QVERIFY2(run.err.contains(QLatin1String("the built-in texts are used")), qPrintable(run.err));
      QVERIFY2(run.err.contains(kFolderName), qPrintable(run.err));
    }
  }
};

// QTEST_GUILESS_MAIN builds a QCoreApplication only, which is enough for QProcess.
QTEST_GUILESS_MAIN(ProgramFolderTest)
#include "program_folder_test.moc"
