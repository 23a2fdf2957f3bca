// The multipart form: its body byte for byte, the order of its parts, its
// error codes, and posts to the HTTP test server on loopback.
#include "report/http/form_part_map.h"
#include "report/http/multipart_form.h"
#include "transport_test_support.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QThread>

#include <atomic>
#include <mutex>

using namespace transport_test;

namespace {

using Pairs = QList<QPair<QString, QString>>;

bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QString BoundaryOf(const QString& content_type) {
  static const QRegularExpression pattern(QStringLiteral("^multipart/form-data; boundary=([0-9a-f]{32})$"));
  const QRegularExpressionMatch match = pattern.match(content_type);
  return match.hasMatch() ? match.captured(1) : QString();
}

QByteArray Expand(QString text, const QString& boundary, const QString& folder) {
  return text.replace(QStringLiteral("{B}"), boundary).replace(QStringLiteral("{DIR}"), folder).toUtf8();
}

}  // namespace

class MultipartFormTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir folder_;

  QString File(const QString& name) const { return folder_.filePath(name); }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(WriteFile(File(QStringLiteral("abc.txt")), "abc"));
    QVERIFY(WriteFile(File(QStringLiteral("one.bin")), "a"));
    QVERIFY(WriteFile(File(QStringLiteral("empty.log")), ""));
    QVERIFY(WriteFile(File(QStringLiteral("report.zip")), "abc"));
    QVERIFY(WriteFile(File(QStringLiteral("sound.wav")), "abc"));
    QVERIFY(WriteFile(File(QStringLiteral("upper.LOG")), "abc"));
    QVERIFY(WriteFile(File(QStringLiteral("archive.tar.gz")), "abc"));
    QVERIFY(QDir().mkpath(File(QStringLiteral("dir.d"))));
    QVERIFY(WriteFile(File(QStringLiteral("dir.d/noext")), "abc"));
  }

  void body_data() {
    QTest::addColumn<Pairs>("fields");
    QTest::addColumn<Pairs>("files");     // name → file in the temporary folder
    QTest::addColumn<Pairs>("contents");  // name → "file name|content" via AddFileContent
    QTest::addColumn<QString>("expected");
    const QString end = QStringLiteral("\r\n\r\n--{B}--\r\n");
    const QString file_head = QStringLiteral(
        "--{B}\r\nContent-Disposition: form-data; name=\"log\"; filename=\"{DIR}/%1\"\r\n"
        "Content-Type: %2\r\nContent-Transfer-Encoding: base64\r\n\r\n%3\r\n");
    QTest::newRow("empty form") << Pairs{} << Pairs{} << Pairs{} << end;
    QTest::newRow("one field")
        << Pairs{{"subject", "tester-X"}} << Pairs{} << Pairs{}
        << QStringLiteral("--{B}\r\nContent-Disposition: form-data; name=\"subject\"\r\n\r\ntester-X\r\n") + end;
    QTest::newRow("abc is YWJj; the full path is the file name")
        << Pairs{} << Pairs{{"log", "abc.txt"}} << Pairs{}
        << file_head.arg(QStringLiteral("abc.txt"), QStringLiteral("text/plain"), QStringLiteral("YWJj")) + end;
    QTest::newRow("one byte pads with two =")
        << Pairs{} << Pairs{{"log", "one.bin"}} << Pairs{}
        << file_head.arg(QStringLiteral("one.bin"), QStringLiteral("application/octet-stream"), QStringLiteral("YQ==")) + end;
    QTest::newRow("empty file gives an empty part")
        << Pairs{} << Pairs{{"log", "empty.log"}} << Pairs{}
        << file_head.arg(QStringLiteral("empty.log"), QStringLiteral("text/plain"), QString()) + end;
    QTest::newRow("missing file is left out, the rest is posted")
        << Pairs{{"a", "1"}} << Pairs{{"log", "missing.zip"}} << Pairs{}
        << QStringLiteral("--{B}\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n") + end;
    QTest::newRow("unreadable file (a folder) is left out")
        << Pairs{} << Pairs{{"log", "dir.d"}} << Pairs{} << end;
    QTest::newRow("inline content: text/plain, no transfer encoding, UTF-8")
        << Pairs{} << Pairs{} << Pairs{{"note", QStringLiteral("заметка.txt|привет, мир")}}
        << QStringLiteral(
               "--{B}\r\nContent-Disposition: form-data; name=\"note\"; filename=\"заметка.txt\"\r\n"
               "Content-Type: text/plain\r\n\r\nпривет, мир\r\n") +
               end;
    QTest::newRow("Cyrillic field value as UTF-8")
        << Pairs{{"description", QStringLiteral("Связь прерывается")}} << Pairs{} << Pairs{}
        << QStringLiteral("--{B}\r\nContent-Disposition: form-data; name=\"description\"\r\n\r\nСвязь прерывается\r\n") +
               end;
    QTest::newRow("names and values go in unchanged, quotes included")
        << Pairs{{"a\"b", "x\r\ny"}} << Pairs{} << Pairs{}
        << QStringLiteral("--{B}\r\nContent-Disposition: form-data; name=\"a\"b\"\r\n\r\nx\r\ny\r\n") + end;
    // "a" (97) and "r" (114) share bucket 12 of 17; "b" (98) is in bucket 13.
    QTest::newRow("same bucket: the most recent first")
        << Pairs{{"a", "1"}, {"r", "2"}} << Pairs{} << Pairs{}
        << QStringLiteral(
               "--{B}\r\nContent-Disposition: form-data; name=\"r\"\r\n\r\n2\r\n"
               "--{B}\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n") +
               end;
    QTest::newRow("buckets in ascending order, whatever the order of adding")
        << Pairs{{"b", "2"}, {"a", "1"}} << Pairs{} << Pairs{}
        << QStringLiteral(
               "--{B}\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
               "--{B}\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n2\r\n") +
               end;
    QTest::newRow("fields first, then files")
        << Pairs{{"z", "last field"}} << Pairs{{"log", "report.zip"}} << Pairs{}
        << QStringLiteral("--{B}\r\nContent-Disposition: form-data; name=\"z\"\r\n\r\nlast field\r\n") +
               file_head.arg(QStringLiteral("report.zip"), QStringLiteral("application/zip"), QStringLiteral("YWJj")) +
               end;
  }
  void body() {
    QFETCH(Pairs, fields);
    QFETCH(Pairs, files);
    QFETCH(Pairs, contents);
    QFETCH(QString, expected);
    CHttpFormMultipart form;
    for (const auto& [name, value] : fields) form.AddField(name, value);
    for (const auto& [name, file] : files) form.AddFile(name, File(file));
    for (const auto& [name, spec] : contents) form.AddFileContent(name, spec.section(u'|', 0, 0), spec.section(u'|', 1));
    HttpRequestSettings settings;
    form.BuildRequest(&settings);
    const QString boundary = BoundaryOf(settings.content_type);
    QVERIFY2(!boundary.isEmpty(), qPrintable(settings.content_type));
    QCOMPARE(settings.body, Expand(expected, boundary, folder_.path()));
    QCOMPARE(settings.method, QByteArray("POST"));
    QCOMPARE(settings.timeout_ms, 3000u);
    QCOMPARE(settings.flags, HttpRequestSettings::kFollowRedirects | HttpRequestSettings::kEvaluateStatus);
    QVERIFY(settings.extra_headers.isEmpty());
  }

  void contentTypeFollowsTheExtension_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("type");
    QTest::newRow(".zip") << "report.zip" << "application/zip";
    QTest::newRow(".wav") << "sound.wav" << "audio/basic";
    QTest::newRow(".log in capitals") << "upper.LOG" << "text/plain";
    QTest::newRow("last extension counts") << "archive.tar.gz" << "application/octet-stream";
    QTest::newRow("period in the folder, none in the name") << "dir.d/noext" << "application/octet-stream";
  }
  void contentTypeFollowsTheExtension() {
    QFETCH(QString, file);
    QFETCH(QString, type);
    CHttpFormMultipart form;
    form.AddFile(QStringLiteral("log"), File(file));
    HttpRequestSettings settings;
    form.BuildRequest(&settings);
    QVERIFY(settings.body.contains("\r\nContent-Type: " + type.toUtf8() + "\r\nContent-Transfer-Encoding: base64\r\n"));
  }

  void boundaryIsFreshEveryTime() {
    CHttpFormMultipart form;
    QSet<QString> seen;
    for (int i = 0; i < 20; ++i) {
      HttpRequestSettings settings;
      form.BuildRequest(&settings);
      const QString boundary = BoundaryOf(settings.content_type);
      QCOMPARE(boundary.size(), 32);
      QVERIFY(!boundary.contains(u'-'));
      seen.insert(boundary);
    }
    QCOMPARE(seen.size(), 20);
  }

  void errorCodes_data() {
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("code");
    QTest::newRow("empty URL text") << 0 << 1;
    QTest::newRow("URL of another scheme") << 1 << 2;
    QTest::newRow("URL without host") << 2 << 2;
    QTest::newRow("URL port out of range") << 3 << 2;
    QTest::newRow("field name only blanks") << 4 << 3;
    QTest::newRow("file with empty path") << 5 << 3;
    QTest::newRow("file with empty name") << 6 << 3;
    QTest::newRow("inline content without file name") << 7 << 3;
  }
  void errorCodes() {
    QFETCH(int, step);
    QFETCH(int, code);
    CHttpFormMultipart form;
    int thrown = 0;
    try {
      switch (step) {
        case 0: form.SetUrl(QString()); break;
        case 1: form.SetUrl(QStringLiteral("ftp://127.0.0.1/upload")); break;
        case 2: form.SetUrl(QStringLiteral("http:///upload")); break;
        case 3: form.SetUrl(QStringLiteral("http://127.0.0.1:65536/upload")); break;
        case 4: form.AddField(QStringLiteral(" \t "), QStringLiteral("v")); break;
        case 5: form.AddFile(QStringLiteral("log"), QString()); break;
        case 6: form.AddFile(QString(), QStringLiteral("/tmp/x")); break;
        case 7: form.AddFileContent(QStringLiteral("note"), QString(), QStringLiteral("c")); break;
      }
    } catch (int error) {
      thrown = error;
    }
    QCOMPARE(thrown, code);
  }

  void fieldsTrimAndReplace() {
    CHttpFormMultipart form;
    QVERIFY(form.SetUrl(QStringLiteral("http://127.0.0.1/talkwend/bug/issue")));
    QCOMPARE(form.Target().path, QStringLiteral("/talkwend/bug/issue"));
    QCOMPARE(form.AddField(QStringLiteral("email \t"), QStringLiteral("first")), QString());
    QCOMPARE(form.AddField(QStringLiteral("email"), QStringLiteral("second")), QStringLiteral("first"));
    QCOMPARE(form.Fields().Size(), 1);
    QCOMPARE(*form.Fields().Find(QStringLiteral("email")), QStringLiteral("second"));
  }

  void mapGrowsBeyond38AndKeepsEveryEntry() {
    FormPartMap map;
    for (int i = 0; i < 38; ++i) map.Set(QStringLiteral("name%1").arg(i), QString::number(i));
    QCOMPARE(map.BucketCount(), 17u);
    for (int i = 38; i < 100; ++i) map.Set(QStringLiteral("name%1").arg(i), QString::number(i));
    QVERIFY(map.BucketCount() > 17u);
    QCOMPARE(map.Size(), 100);
    QSet<QString> names;
    for (const auto& [name, value] : map.Entries()) {
      QCOMPARE(name, QStringLiteral("name") + value);
      names.insert(name);
    }
    QCOMPARE(names.size(), 100);
    // Iteration still walks the buckets in ascending order.
    uint32_t last_bucket = 0;
    for (const auto& entry : map.Entries()) {
      const uint32_t bucket = FormPartMap::Hash(entry.first) % map.BucketCount();
      QVERIFY(bucket >= last_bucket);
      last_bucket = bucket;
    }
  }

  void sendPostsTheBodyItBuilt() {
    HttpTestServer server;
    QVERIFY2(server.Start({}), qPrintable(server.Error()));
    CHttpFormMultipart form;
    QVERIFY(form.SetUrl(QStringLiteral("http://%1:%2/ok").arg(server.Host()).arg(server.Port())));
    form.AddField(QStringLiteral("subject"), QStringLiteral("tester-Бренд"));
    form.AddFile(QStringLiteral("log"), File(QStringLiteral("abc.txt")));
    std::vector<std::pair<QString, bool>> completions;
    form.SetCompletion([&](const HttpUrl& target, bool ok) { completions.emplace_back(target.ToString(), ok); });
    QVERIFY(form.Send());
    QCOMPARE(completions.size(), size_t(1));
    QVERIFY(completions[0].second);
    QCOMPARE(completions[0].first, form.Target().ToString());

    QVERIFY(server.WaitForRequests(1, 2000));
    const QByteArray request = server.Requests().value(0);
    const qsizetype head_end = request.indexOf("\r\n\r\n");
    const QByteArray head = request.left(head_end);
    const QRegularExpression type(QStringLiteral("\r\nContent-Type: multipart/form-data; boundary=([0-9a-f]{32})\r\n"));
    const QRegularExpressionMatch match = type.match(QString::fromUtf8(head + "\r\n"));
    QVERIFY2(match.hasMatch(), head.constData());
    const QByteArray expected = Expand(
        QStringLiteral("--{B}\r\nContent-Disposition: form-data; name=\"subject\"\r\n\r\ntester-Бренд\r\n"
                       "--{B}\r\nContent-Disposition: form-data; name=\"log\"; filename=\"{DIR}/abc.txt\"\r\n"
                       "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\nYWJj\r\n"
                       "\r\n\r\n--{B}--\r\n"),
        match.captured(1), folder_.path());
    QCOMPARE(request.mid(head_end + 4), expected);
    QVERIFY(head.contains("\r\nContent-Length: " + QByteArray::number(expected.size()) + "\r\n"));
  }

  void sendReportsFailures_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("200 with an empty body") << "/empty";
    QTest::newRow("500") << "/error";
    QTest::newRow("nobody listening") << "";
  }
  void sendReportsFailures() {
    QFETCH(QString, path);
    HttpTestServer server;
    QVERIFY2(server.Start({}), qPrintable(server.Error()));
    CHttpFormMultipart form;
    const QString url = path.isEmpty() ? QStringLiteral("http://%1:9/ok").arg(RandomLoopbackAddress())
                                       : QStringLiteral("http://%1:%2%3").arg(server.Host()).arg(server.Port()).arg(path);
    QVERIFY(form.SetUrl(url));
    int completions = 0;
    bool reported = true;
    form.SetCompletion([&](const HttpUrl&, bool ok) {
      ++completions;
      reported = ok;
    });
    QVERIFY(!form.Send());
    QCOMPARE(completions, 1);
    QVERIFY(!reported);
  }

  void sendAsyncCompletesOnTheRunnerThread() {
    HttpTestServer server;
    QVERIFY2(server.Start({}), qPrintable(server.Error()));
    CHttpFormMultipart form;
    QVERIFY(form.SetUrl(QStringLiteral("http://%1:%2/slow-ok?ms=1500").arg(server.Host()).arg(server.Port())));
    form.AddField(QStringLiteral("a"), QStringLiteral("1"));
    std::mutex lock;
    int completions = 0;
    bool reported = false;
    QThread* thread = nullptr;
    form.SetCompletion([&](const HttpUrl&, bool ok) {
      std::lock_guard guard(lock);
      ++completions;
      reported = ok;
      thread = QThread::currentThread();
    });
    QElapsedTimer timer;
    timer.start();
    QVERIFY(form.SendAsync());
    // The server answers after 1.5 s: a send that blocked would take that long.
    QVERIFY(timer.elapsed() < 1000);
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                               std::lock_guard guard(lock);
                               return completions == 1;
                             }()),
                             5000);
    std::lock_guard guard(lock);
    QVERIFY(reported);
    QVERIFY(thread != QThread::currentThread());
  }

  void destroyingAFormCancelsItsRequest() {
    HttpTestServer server;
    QVERIFY2(server.Start({}), qPrintable(server.Error()));
    std::atomic<int> completions{0};
    std::atomic<bool> reported{true};
    QElapsedTimer timer;
    {
      CHttpFormMultipart form;
      QVERIFY(form.SetUrl(QStringLiteral("http://%1:%2/silent").arg(server.Host()).arg(server.Port())));
      form.SetCompletion([&](const HttpUrl&, bool ok) {
        reported = ok;
        ++completions;
      });
      QVERIFY(form.SendAsync());
      QVERIFY(server.WaitForRequests(1, 3000));
      timer.start();
    }
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(completions.load(), 1);
    QVERIFY(!reported.load());
  }
};

QTEST_GUILESS_MAIN(MultipartFormTest)
#include "multipart_form_test.moc"
