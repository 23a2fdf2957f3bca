// Parsing on the upload's side: HTTP responses (fed whole, byte by byte and
// in random pieces, which must all agree) and URLs with redirect targets.
#include "report/http/http_response_parser.h"
#include "report/http/http_url.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

using Status = HttpResponseParser::Status;

// Feeds `response` in pieces of the sizes `split` gives, then the end of the connection.
HttpResponseParser Parse(const QByteArray& response, bool end_of_stream, const std::function<qsizetype()>& split) {
  HttpResponseParser parser;
  qsizetype offset = 0;
  while (offset < response.size() && parser.status() == Status::kNeedMore) {
    const qsizetype size = std::min(split(), response.size() - offset);
    parser.Feed(response.constData() + offset, size);
    offset += size;
  }
  if (end_of_stream) parser.Finish();
  return parser;
}

}  // namespace

class HttpParsingTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void responses_data() {
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<bool>("closes");  // the connection ends after the bytes
    QTest::addColumn<bool>("complete");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    const QByteArray eight_mib(HttpResponseParser::kMaxBodyBytes, 'b');
    QTest::newRow("Content-Length body")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello") << false << true << 200 << QByteArray("hello");
    QTest::newRow("bytes after the body are not part of it")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhiEXTRA") << false << true << 200 << QByteArray("hi");
    QTest::newRow("chunked with extension, upper-case hex and trailer")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\nA\r\n0123456789\r\n0\r\nT: 1\r\n\r\n")
        << false << true << 200 << QByteArray("abc0123456789");
    QTest::newRow("chunked wins over Content-Length")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: gzip, chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n")
        << false << true << 200 << QByteArray("ok");
    QTest::newRow("body until the connection ends")
        << QByteArray("HTTP/1.0 200 OK\r\n\r\nall of it") << true << true << 200 << QByteArray("all of it");
    QTest::newRow("unknown transfer coding runs to the end")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nzz") << true << true << 200 << QByteArray("zz");
    QTest::newRow("bare LF line ends")
        << QByteArray("HTTP/1.1 201 Created\nContent-Length: 2\n\nok") << false << true << 201 << QByteArray("ok");
    QTest::newRow("no reason phrase") << QByteArray("HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n") << false << true << 200
                                      << QByteArray();
    QTest::newRow("interim 100 Continue is skipped")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx") << false << true << 200
        << QByteArray("x");
    QTest::newRow("folded header line")
        << QByteArray("HTTP/1.1 200 OK\r\nX-Long: a\r\n b\r\nContent-Length: 1\r\n\r\nx") << false << true << 200
        << QByteArray("x");
    QTest::newRow("204 has no body") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << false << true << 204 << QByteArray();
    QTest::newRow("body of exactly 8 MiB")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 8388608\r\n\r\n") + eight_mib << false << true << 200 << eight_mib;
    QTest::newRow("same Content-Length twice") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx")
                                               << false << true << 200 << QByteArray("x");

    QTest::newRow("not HTTP at all") << QByteArray("HTPT/1.1 200 OK\r\n\r\n") << false << false << 0 << QByteArray();
    QTest::newRow("HTTP/2 status line") << QByteArray("HTTP/2 200\r\n\r\n") << false << false << 0 << QByteArray();
    QTest::newRow("status of two digits") << QByteArray("HTTP/1.1 20 OK\r\n\r\n") << false << false << 0 << QByteArray();
    QTest::newRow("status 600") << QByteArray("HTTP/1.1 600 Odd\r\n\r\n") << false << false << 0 << QByteArray();
    QTest::newRow("header line without colon")
        << QByteArray("HTTP/1.1 200 OK\r\nBroken\r\n\r\n") << false << false << 200 << QByteArray();
    QTest::newRow("blank inside a header name")
        << QByteArray("HTTP/1.1 200 OK\r\nBad Name: x\r\n\r\n") << false << false << 200 << QByteArray();
    QTest::newRow("conflicting Content-Length")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nxy") << false << false << 200
        << QByteArray();
    QTest::newRow("negative Content-Length")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n") << false << false << 200 << QByteArray();
    QTest::newRow("Content-Length over 8 MiB refused before any body")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 8388609\r\n\r\n") << false << false << 200 << QByteArray();
    QTest::newRow("body to the end over 8 MiB")
        << QByteArray("HTTP/1.1 200 OK\r\n\r\n") + eight_mib + 'x' << true << false << 200 << QByteArray();
    QTest::newRow("chunk size not hex")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n") << false << false << 200 << QByteArray();
    QTest::newRow("chunk size that overflows")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFF\r\n") << false << false << 200
        << QByteArray();
    QTest::newRow("chunk not followed by CR LF")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nokXX0\r\n\r\n") << false << false << 200
        << QByteArray();
    QTest::newRow("chunk size line without end")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;") + QByteArray(5000, 'e') << false << false
        << 200 << QByteArray();
    QTest::newRow("header block over 64 KiB")
        << QByteArray("HTTP/1.1 200 OK\r\nX: ") + QByteArray(HttpResponseParser::kMaxHeaderBytes, 'h') + "\r\n\r\n"
        << false << false << 200 << QByteArray();
    QTest::newRow("many small header lines over 64 KiB")
        << QByteArray("HTTP/1.1 200 OK\r\n") + QByteArray("X: 12345678\r\n").repeated(6000) + "\r\n" << false << false
        << 200 << QByteArray();
    QTest::newRow("endless interim answers")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(40) << false << false << 100 << QByteArray();
    QTest::newRow("connection ends inside a Content-Length body")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort") << true << false << 200 << QByteArray();
    QTest::newRow("connection ends inside a chunked body")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab") << true << false << 200 << QByteArray();
    QTest::newRow("connection ends without an answer") << QByteArray() << true << false << 0 << QByteArray();
  }
  void responses() {
    QFETCH(QByteArray, response);
    QFETCH(bool, closes);
    QFETCH(bool, complete);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QRandomGenerator random(static_cast<quint32>(qHash(response)));
    const std::function<qsizetype()> splits[] = {
        [&] { return response.size() + 1; },
        [] { return qsizetype(1); },
        [&] { return qsizetype(random.bounded(1, 700)); },
    };
    for (const auto& split : splits) {
      const HttpResponseParser parser = Parse(response, closes, split);
      QCOMPARE(parser.status(), complete ? Status::kComplete : Status::kError);
      QCOMPARE(parser.StatusCode(), status);
      if (complete) {
        QCOMPARE(parser.Body(), body);
      } else {
        QVERIFY(!parser.Error().isEmpty());
      }
      QVERIFY(parser.Body().size() <= HttpResponseParser::kMaxBodyBytes);
    }
  }

  void headersAreKeptInOrder() {
    HttpResponseParser parser;
    parser.Feed(QByteArray("HTTP/1.1 302 Found\r\nLocation:  /next \r\nSet-Cookie: a\r\nset-cookie: b\r\nContent-Length: 0\r\n\r\n"));
    QCOMPARE(parser.status(), Status::kComplete);
    QCOMPARE(parser.Reason(), QByteArray("Found"));
    QCOMPARE(parser.Header("location"), QByteArray("/next"));
    QCOMPARE(parser.HeaderValues("Set-Cookie"), (QList<QByteArray>{"a", "b"}));
  }

  void urls_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("parses");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("extra");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::newRow("http, default port, path") << "http://upload.test/talkwend/bug/issue" << true << "http"
                                              << "upload.test" << 80 << "/talkwend/bug/issue" << "" << "" << "";
    QTest::newRow("https defaults to 443") << "https://upload.test" << true << "https" << "upload.test" << 443 << "/"
                                           << "" << "" << "";
    QTest::newRow("scheme in capitals, port, query, fragment dropped")
        << "HTTP://upload.test:9100/a?b=1&c#frag" << true << "http" << "upload.test" << 9100 << "/a" << "?b=1&c" << ""
        << "";
    QTest::newRow("user and password") << "http://me:secret@upload.test:8080/" << true << "http" << "upload.test" << 8080
                                       << "/" << "" << "me" << "secret";
    QTest::newRow("IPv6 literal with port") << "http://[::1]:8080/x" << true << "http" << "::1" << 8080 << "/x" << ""
                                            << "" << "";
    QTest::newRow("surrounding blanks") << "  http://upload.test/x \r\n" << true << "http" << "upload.test" << 80 << "/x"
                                        << "" << "" << "";
    QTest::newRow("ftp is not taken") << "ftp://upload.test/" << false << "" << "" << 0 << "" << "" << "" << "";
    QTest::newRow("no scheme") << "upload.test/x" << false << "" << "" << 0 << "" << "" << "" << "";
    QTest::newRow("empty host") << "http:///x" << false << "" << "" << 0 << "" << "" << "" << "";
    QTest::newRow("port 0") << "http://upload.test:0/" << false << "" << "" << 0 << "" << "" << "" << "";
    QTest::newRow("port over 65535") << "http://upload.test:65536/" << false << "" << "" << 0 << "" << "" << "" << "";
    QTest::newRow("port not a number") << "http://upload.test:8o/" << false << "" << "" << 0 << "" << "" << "" << "";
    QTest::newRow("blank inside") << "http://upload test/" << false << "" << "" << 0 << "" << "" << "" << "";
    QTest::newRow("IPv6 without brackets") << "http://::1/" << false << "" << "" << 0 << "" << "" << "" << "";
    QTest::newRow("bracketed host that is no IPv6 address") << "http://[v1.abc]/" << false << "" << "" << 0 << ""
                                                            << "" << "" << "";
    QTest::newRow("character no URL holds unencoded") << "http://upload.test/a|b" << false << "" << "" << 0 << ""
                                                      << "" << "" << "";
    QTest::newRow("percent sign without two hex digits") << "http://upload.test/a%zz" << false << "" << "" << 0
                                                         << "" << "" << "" << "";
    QTest::newRow("second @ in the user part") << "http://a@b@upload.test/" << false << "" << "" << 0 << "" << ""
                                               << "" << "";
    // A request goes to the same place whatever the spelling: the host in
    // lower case, the path with every non-ASCII byte and escape as %XX.
    QTest::newRow("host in capitals, lower-case escape")
        << "http://Upload.TEST/a%7e%c3%a9" << true << "http" << "upload.test" << 80 << "/a~%C3%A9" << "" << ""
        << "";
  }
  void urls() {
    QFETCH(QString, text);
    QFETCH(bool, parses);
    HttpUrl url;
    url.host = QStringLiteral("untouched");
    QCOMPARE(ParseHttpUrl(text, &url), parses);
    if (!parses) {
      QCOMPARE(url.host, QStringLiteral("untouched"));
      return;
    }
    QFETCH(QString, scheme);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, path);
    QFETCH(QString, extra);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QCOMPARE(url.scheme, scheme);
    QCOMPARE(url.host, host);
    QCOMPARE(int(url.port), port);
    QCOMPARE(url.path, path);
    QCOMPARE(url.extra, extra);
    QCOMPARE(url.user, user);
    QCOMPARE(url.password, password);
  }

  void requestTargetEncodesWhatCannotGoOnTheWire() {
    HttpUrl url;
    QVERIFY(ParseHttpUrl(QStringLiteral("http://upload.test/отчёт/a%20b?q=x"), &url));
    QCOMPARE(url.RequestTarget(), QByteArray("/%D0%BE%D1%82%D1%87%D1%91%D1%82/a%20b?q=x"));
    HttpUrl v6;
    QVERIFY(ParseHttpUrl(QStringLiteral("http://[::1]:8080/"), &v6));
    QCOMPARE(v6.HostForHeader(), QStringLiteral("[::1]"));
    HttpUrl international;
    QVERIFY(ParseHttpUrl(QStringLiteral("https://отчёт.пример:9100/"), &international));
    QCOMPARE(international.HostForHeader(), QStringLiteral("xn--n1aiat4c.xn--e1afmkfd"));
  }

  void redirectTargets_data() {
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("resolved");
    QTest::newRow("absolute URL") << "https://other.test:9100/x?y" << "https://other.test:9100/x?y";
    QTest::newRow("scheme-relative") << "//other.test/x" << "http://other.test/x";
    QTest::newRow("absolute path keeps host and port") << "/new/place" << "http://upload.test:8080/new/place";
    QTest::newRow("relative path beside the current one") << "ok" << "http://upload.test:8080/talkwend/bug/ok";
    QTest::newRow("dot segments") << "../../up/./here" << "http://upload.test:8080/up/here";
    QTest::newRow("too many dot-dots stop at the root") << "../../../../x" << "http://upload.test:8080/x";
    QTest::newRow("query only") << "?page=2" << "http://upload.test:8080/talkwend/bug/issue?page=2";
    QTest::newRow("path with its own query") << "/a?b" << "http://upload.test:8080/a?b";
    QTest::newRow("dot segments of another host's path") << "//other.test/a/../b" << "http://other.test/b";
    QTest::newRow("empty location is the current URL") << "  " << "http://upload.test:8080/talkwend/bug/issue?old=1";
    QTest::newRow("fragment only") << "#part" << "http://upload.test:8080/talkwend/bug/issue?old=1";
  }
  void redirectTargets() {
    QFETCH(QString, location);
    QFETCH(QString, resolved);
    HttpUrl base;
    QVERIFY(ParseHttpUrl(QStringLiteral("http://upload.test:8080/talkwend/bug/issue?old=1"), &base));
    HttpUrl next;
    QVERIFY(ResolveHttpLocation(base, location, &next));
    QCOMPARE(next.ToString(), resolved);
  }

  void redirectTargetThatIsNotHttpIsRefused() {
    HttpUrl base;
    QVERIFY(ParseHttpUrl(QStringLiteral("http://upload.test/"), &base));
    HttpUrl next;
    QVERIFY(!ResolveHttpLocation(base, QStringLiteral("ftp://upload.test/x"), &next));
    QVERIFY(!ResolveHttpLocation(base, QStringLiteral("javascript:alert(1)"), &next));
    QVERIFY(!ResolveHttpLocation(base, QStringLiteral("/with blank"), &next));
    QVERIFY(!ResolveHttpLocation(base, QStringLiteral("/a{b}"), &next));
    QVERIFY(!ResolveHttpLocation(base, QStringLiteral("//"), &next));
  }
};

QTEST_GUILESS_MAIN(HttpParsingTest)
#include "http_parsing_test.moc"
