// The upload's HTTP client against the HTTP test server on loopback: the exact
// request head, the answers it must take or refuse, and hostile servers that
// must end in failure within the time-out.
#include "report/http/http_url.h"
#include "report/http/http_client.h"
#include "platform/child_process.h"
#include "platform/server_sockets.h"
#include "transport_test_support.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace transport_test;

namespace {

HttpUrl Url(const HttpTestServer& server, const QString& path, const QString& scheme = QStringLiteral("http")) {
  HttpUrl url;
  const bool parsed = ParseHttpUrl(
      QStringLiteral("%1://%2:%3%4").arg(scheme, server.Host()).arg(server.Port()).arg(path), &url);
  Q_ASSERT(parsed);
  return url;
}

// A text/plain POST. timeout_ms bounds each exchange; the overall deadline_ms is left as it is
// unless a test sets it.
HttpRequestSettings Post(const QByteArray& body, uint32_t timeout_ms = 1500) {
  HttpRequestSettings settings;
  settings.method = "POST";
  settings.content_type = QStringLiteral("text/plain");
  settings.body = body;
  settings.timeout_ms = timeout_ms;
  return settings;
}

QByteArray RequestLine(const QByteArray& request) { return request.left(request.indexOf("\r\n")); }

// The +4 skips the CRLF CRLF that ends the head, so the result is the body exactly as sent.
QByteArray BodyOf(const QByteArray& request) { return request.mid(request.indexOf("\r\n\r\n") + 4); }

// Runs in a forked child: sets up the silent resolver (see the test) and
// times a lookup against a deadline and an abort. The exit status says what
// happened.
int LookupChild() {
  // Own mount and network namespaces confine the resolver change and the lone loopback to this
  // forked child. The parent skips unless root, which this needs. Each failing step returns its
  // own code so the parent's exit status names the step.
  if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return 10;
  // Making all mounts private keeps the bind mount below from propagating back into the parent's
  // namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 11;
  const QByteArray resolv = "/tmp/rvz-harden-resolv-" + QByteArray::number(::getpid());
  {
    QFile file(QString::fromLatin1(resolv));
    if (!file.open(QIODevice::WriteOnly)) return 12;
    // A 30 s timeout with one attempt means the resolver alone would wait far longer than the 1 s
    // deadline. A quick return can then come only from the client.
    file.write("nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
  }
  // The bind mount keeps the file's contents reachable, so the temporary name is removed right
  // away, whether or not the mount succeeded.
  const bool mounted = ::mount(resolv.constData(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
  ::unlink(resolv.constData());
  if (!mounted) return 13;
  // The sbin folders are searched explicitly because PATH need not include them.
  const QString ip = QStandardPaths::findExecutable(QStringLiteral("ip"), {QStringLiteral("/usr/sbin"),
                                                                           QStringLiteral("/sbin"),
                                                                           QStringLiteral("/usr/bin")});
  if (ip.isEmpty()) return 14;
  const ChildRunResult up = RunChildProcess(ip, {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                                                 QStringLiteral("up")}, 5000);
  if (up.end != ChildEnd::kExited || up.exit_status != 0) return 15;
  DatagramPort dns;
  // 0x7f000001 is 127.0.0.1. The socket is never read, so every query vanishes without an answer.
  if (dns.Bind(Ipv4Endpoint{0x7f000001, 53}) != 0) return 16;

  HttpUrl url;
  // Resolving this name has to go through the silent resolver. The port never matters because no
  // connection is ever made.
  if (!ParseHttpUrl(QStringLiteral("http://upload.never-answered.example:8080/ok"), &url)) return 17;
  // A 10 s exchange time-out against a 1 s deadline. Returning in 900–2500 ms proves the deadline,
  // not the time-out, bounds the lookup.
  HttpRequestSettings settings = Post("x", 10000);
  settings.deadline_ms = 1000;
  QElapsedTimer timer;
  timer.start();
  CSecureHttpClient bounded;
  if (bounded.Navigate(url, settings)) return 20;
  if (timer.elapsed() < 900 || timer.elapsed() > 2500) return 21;

  // With deadline_ms at 0, the test relies on Abort() from a second thread after 300 ms to end the
  // lookup. Navigate must fail within 1500 ms, far inside the 10 s time-out.
  settings.deadline_ms = 0;
  CSecureHttpClient aborted;
  std::thread stopper([&aborted] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    aborted.Abort();
  });
  timer.restart();
  const bool navigated = aborted.Navigate(url, settings);
  // Joined before returning: the thread refers to `aborted`, and a std::thread destroyed while
  // joinable ends the process.
  stopper.join();
  if (navigated) return 30;
  if (timer.elapsed() > 1500) return 31;
  return 0;
}

}  // namespace

class HttpClientTest : public QObject {
  Q_OBJECT

 private:
  // certs_ holds one self-signed certificate for "upload.test" used by every TLS server. plain_ is
  // a shared plain-HTTP server whose path picks its behaviour.
  CertificateFactory certs_;
  HttpTestServer plain_;

 private Q_SLOTS:
  // Runs once before all tests. A failure here stops the whole class, since every test needs the
  // certificate or plain_.
  void initTestCase() {
    QVERIFY2(certs_.SelfSigned(QStringLiteral("server"), QStringLiteral("upload.test")), qPrintable(certs_.Error()));
    QVERIFY2(plain_.Start({}), qPrintable(plain_.Error()));
  }

  void requestHeadIsExact_data() {
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("host_has_port");
    QTest::newRow("port 80: host name alone") << 80 << false << false;
    QTest::newRow("port 8080: host name, colon, port") << 8080 << false << true;
    QTest::newRow("port 8443 is plain HTTP") << 8443 << false << true;
    QTest::newRow("port 9100 over TLS") << 9100 << true << true;
    QTest::newRow("port 443 over TLS") << 443 << true << true;
  }
  void requestHeadIsExact() {
    QFETCH(int, port);
    QFETCH(bool, tls);
    QFETCH(bool, host_has_port);
    // Binding ports below 1024 needs privileges.
    if (port < 1024 && !IsRoot()) QSKIP("ports below 1024 need root");
    HttpTestServer server;
    HttpTestServer::Options options;
    options.port = port;
    if (tls) {
      options.cert = certs_.Path(QStringLiteral("server.pem"));
      options.key = certs_.Path(QStringLiteral("server.key"));
    }
    QVERIFY2(server.Start(options), qPrintable(server.Error()));
    CSecureHttpClient client;
    QVERIFY(client.Navigate(Url(server, QStringLiteral("/ok?x=1")), Post("hello")));
    QCOMPARE(client.Socket().TlsOn(), tls);
    QCOMPARE(client.StatusCode(), 200);
    QCOMPARE(client.Body(), QByteArray("OK"));
    QVERIFY(server.WaitForRequests(1, 2000));
    const QByteArray host = server.Host().toUtf8() + (host_has_port ? ":" + QByteArray::number(port) : QByteArray());
    // The whole head is compared byte for byte: headers in this order, Content-Length 5 for
    // "hello", and no others. Any added, reordered or re-cased header fails the test.
    QCOMPARE(server.Requests().value(0),
             "POST /ok?x=1 HTTP/1.1\r\nContent-Length: 5\r\nContent-Type: text/plain\r\nHost: " + host +
                 "\r\nUser-Agent: Microsoft-ATL-Native/14.00\r\n\r\nhello");
  }

  // The Host line carries the name as it was looked up: a host written in
  // full-width letters is "localhost" to the resolver and must be that on the
  // wire too, never the UTF-8 of what was typed.
  void hostLineIsTheLookedUpName() {
    HttpTestServer server;
    HttpTestServer::Options options;
    options.host = QStringLiteral("127.0.0.1");  // where /etc/hosts puts localhost
    QVERIFY2(server.Start(options), qPrintable(server.Error()));
    HttpUrl url;
    QVERIFY(ParseHttpUrl(QStringLiteral("http://ｌｏｃａｌｈｏｓｔ:%1/ok").arg(server.Port()), &url));
    CSecureHttpClient client;
    QVERIFY(client.Navigate(url, Post("x")));
    QVERIFY(server.WaitForRequests(1, 2000));
    const QByteArray request = server.Requests().value(0);
    // The request is printed on failure so the Host line actually sent is visible.
    QVERIFY2(request.contains("\r\nHost: localhost:" + QByteArray::number(server.Port()) + "\r\n"), request.constData());
  }

  // The status is that of the last response read, even on failure. The 11-redirect chain and the
  // loop end on a 302. A proxy challenge (407) is answered once; a second 407 ends the request.
  void answers_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("200 with a body") << "/ok" << true << 200 << QByteArray("OK");
    QTest::newRow("200 with an empty body is still a success status") << "/empty" << true << 200 << QByteArray();
    QTest::newRow("302 to a relative location is followed") << "/redirect" << true << 200 << QByteArray("OK");
    QTest::newRow("302 to an absolute URL is followed") << "/redirect-abs" << true << 200 << QByteArray("OK");
    QTest::newRow("303 is followed") << "/redirect-303" << true << 200 << QByteArray("OK");
    QTest::newRow("ten redirects in a row are followed") << "/chain/10" << true << 200 << QByteArray("OK");
    QTest::newRow("an eleventh redirect fails") << "/chain/11" << false << 302 << QByteArray();
    QTest::newRow("redirect loop fails") << "/loop" << false << 302 << QByteArray();
    QTest::newRow("500 fails") << "/error" << false << 500 << QByteArray("broken");
    QTest::newRow("404 fails") << "/nowhere" << false << 404 << QByteArray("none");
    QTest::newRow("chunked body with extension and trailer")
        << "/chunked" << true << 200 << QByteArray("Hello, chunked world, twice");
    QTest::newRow("body until the connection ends") << "/close" << true << 200 << QByteArray("until the end");
    QTest::newRow("401 fails: no credentials for a server") << "/auth" << false << 401 << QByteArray("who");
    QTest::newRow("Basic proxy challenge answered once") << "/proxy-auth" << true << 200 << QByteArray("authorised");
    QTest::newRow("final 407 fails") << "/proxy-auth-always" << false << 407 << QByteArray("who");
  }
  void answers() {
    QFETCH(QString, path);
    QFETCH(bool, succeeds);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    CSecureHttpClient client;
    // ResponseRead must hold in every row, failures included: these answers are well formed and
    // fully read. In the hostile tests it is false instead.
    QCOMPARE(client.Navigate(Url(plain_, path), Post("form")), succeeds);
    QVERIFY(client.ResponseRead());
    QCOMPARE(client.StatusCode(), status);
    // 302 rows carry no expected body, so theirs is not compared.
    if (status != 302) QCOMPARE(client.Body(), body);
  }

  // One deadline holds the whole request: a chain of redirects, each well
  // inside the per-exchange time-out, cannot stretch it.
  void redirectsShareOneDeadline() {
    // Eight hops of about 300 ms each pass singly under the 1000 ms time-out; with the final
    // answer the chain takes about 2.7 s.
    HttpRequestSettings settings = Post("x", 1000);
    const HttpUrl url = Url(plain_, QStringLiteral("/slow-chain/8?ms=300"));
    CSecureHttpClient unbounded;
    QVERIFY(unbounded.Navigate(url, settings));  // about 2.7 s: the chain itself works
    QCOMPARE(unbounded.RedirectCount(), 8);
    // A 1500 ms deadline over the same chain must end the request between 1400 and 2200 ms, well
    // before the chain would finish.
    settings.deadline_ms = 1500;
    CSecureHttpClient client;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!client.Navigate(url, settings));
    QVERIFY2(timer.elapsed() >= 1400 && timer.elapsed() < 2200, qPrintable(QString::number(timer.elapsed())));
  }

  // The name lookup is inside the deadline and Abort() ends it. A resolver
  // that never answers is made for real: in a child process with network and
  // mount namespaces of its own, /etc/resolv.conf points at a UDP socket on
  // 127.0.0.1:53 that swallows every query.
  void nameLookupIsInsideTheDeadlineAndAbortable() {
    if (!IsRoot()) QSKIP("namespaces need root");
#if defined(__SANITIZE_THREAD__)
    QSKIP("the thread sanitizer cannot follow new threads in a forked child");
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    QSKIP("the thread sanitizer cannot follow new threads in a forked child");
#endif
#endif
    // The child leaves through _exit so that no atexit handler or static destructor of the
    // parent's test process runs twice.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(LookupChild());
    QVERIFY(child > 0);
    int status = -1;
    QElapsedTimer timer;
    timer.start();
    // Polls every 20 ms for up to 20 s. On timeout the child is killed and reaped so no zombie
    // remains, then the test fails.
    while (::waitpid(child, &status, WNOHANG) == 0) {
      if (timer.elapsed() > 20000) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        QFAIL("the lookup child hung");
      }
      QThread::msleep(20);
    }
    // A crash or a signal gives no exit code, so a normal exit is checked before the code is
    // compared.
    QVERIFY(WIFEXITED(status));
    // 0 passed; 1x set-up failed; 2x the deadline; 3x the abort.
    QCOMPARE(WEXITSTATUS(status), 0);
  }

  // Each path makes plain_ misbehave in one way. The row names give the limits under test: a head
  // over 64 KiB and an announced body over 8 MiB.
  void hostileServerFailsWithinTheTimeout_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("malformed status line") << "/bad-status";
    QTest::newRow("header block over 64 KiB") << "/huge-header";
    QTest::newRow("announced body over 8 MiB") << "/too-big";
    QTest::newRow("endless body without length") << "/endless";
    QTest::newRow("endless chunked stream") << "/endless-chunked";
    QTest::newRow("slow drip past the time-out") << "/drip";
    QTest::newRow("never answers") << "/silent";
  }
  void hostileServerFailsWithinTheTimeout() {
    QFETCH(QString, path);
    CSecureHttpClient client;
    QElapsedTimer timer;
    timer.start();
    // With a 1000 ms time-out every case must fail in under 2500 ms, leave no read response and an
    // empty body.
    QVERIFY(!client.Navigate(Url(plain_, path), Post("form", 1000)));
    QVERIFY(!client.ResponseRead());
    QVERIFY(client.Body().isEmpty());
    QVERIFY2(timer.elapsed() < 2500, qPrintable(QString::number(timer.elapsed())));
  }

  // A 302 resends the POST with its body. A 303 asks again with GET and no body.
  void redirectsRepeatOrTurnToGet_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("second_line");
    QTest::addColumn<QByteArray>("second_body");
    QTest::newRow("302 repeats the POST with its body") << "/redirect" << QByteArray("POST /ok HTTP/1.1")
                                                        << QByteArray("the form");
    QTest::newRow("303 asks with GET, without body") << "/redirect-303" << QByteArray("GET /ok HTTP/1.1")
                                                     << QByteArray();
  }
  void redirectsRepeatOrTurnToGet() {
    QFETCH(QString, path);
    QFETCH(QByteArray, second_line);
    QFETCH(QByteArray, second_body);
    HttpTestServer server;
    // A fresh server guarantees that requests 0 and 1 are this test's own.
    QVERIFY2(server.Start({}), qPrintable(server.Error()));
    CSecureHttpClient client;
    QVERIFY(client.Navigate(Url(server, path), Post("the form")));
    QCOMPARE(client.RedirectCount(), 1);
    QCOMPARE(client.FinalUrl().path, QStringLiteral("/ok"));
    QVERIFY(server.WaitForRequests(2, 2000));
    const QList<QByteArray> requests = server.Requests();
    QCOMPARE(BodyOf(requests[0]), QByteArray("the form"));
    QCOMPARE(RequestLine(requests[1]), second_line);
    QCOMPARE(BodyOf(requests[1]), second_body);
  }

  void proxyChallengeIsAnsweredWithEmptyCredentials() {
    HttpTestServer server;
    QVERIFY2(server.Start({}), qPrintable(server.Error()));
    CSecureHttpClient client;
    QVERIFY(client.Navigate(Url(server, QStringLiteral("/proxy-auth")), Post("x")));
    QVERIFY(server.WaitForRequests(2, 2000));
    const QList<QByteArray> requests = server.Requests();
    // Exactly two requests: one answer to the challenge and no further retry. The first carries no
    // authorization header of any kind.
    QCOMPARE(requests.size(), 2);
    QVERIFY(!requests[0].contains("Authorization"));
    // Base64 of ":" — the empty user name and password.
    QVERIFY(requests[1].contains("\r\nProxy-Authorization: Basic Og==\r\n"));
  }

  void bodyHoldingHostLinesIsSentUnchanged() {
    HttpTestServer server;
    QVERIFY2(server.Start({}), qPrintable(server.Error()));
    // The body holds CRLF "Host:" lines and an empty line that look like header lines. /echo
    // replies with the body's length and its SHA-256, so only a byte-exact, length-delimited body
    // matches.
    const QByteArray body = "field\r\nHost: " + server.Host().toUtf8() + "\r\n\r\nHost: " +
                            server.Host().toUtf8() + "\r\nend";
    CSecureHttpClient client;
    QVERIFY(client.Navigate(Url(server, QStringLiteral("/echo")), Post(body)));
    const QByteArray expected =
        QByteArray::number(body.size()) + ' ' + QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex();
    QCOMPARE(client.Body(), expected);
    QVERIFY(server.WaitForRequests(1, 2000));
    const QByteArray request = server.Requests().value(0);
    // The body's Host lines carry no port, so ":port" occurs once, in the real Host header. A
    // second occurrence would mean a duplicated or injected header.
    QCOMPARE(request.count(":" + QByteArray::number(server.Port())), 1);
  }

  void largeBodiesGoOutWhole_data() {
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("size");
    // 16384 bytes is the largest plaintext one TLS record holds. 1 MiB spans many records and many
    // socket writes. Port 0 lets the server choose and, given no certificate, means plain HTTP.
    QTest::newRow("TLS, one record exactly") << 9100 << 16384;
    QTest::newRow("TLS, 1 MiB") << 9100 << (1 << 20);
    QTest::newRow("TLS on 443, 1 MiB") << 443 << (1 << 20);
    QTest::newRow("plain, 1 MiB") << 0 << (1 << 20);
  }
  void largeBodiesGoOutWhole() {
    QFETCH(int, port);
    QFETCH(int, size);
    if (port == 443 && !IsRoot()) QSKIP("port 443 needs root");
    HttpTestServer server;
    HttpTestServer::Options options;
    options.port = port;
    if (port != 0) {
      options.cert = certs_.Path(QStringLiteral("server.pem"));
      options.key = certs_.Path(QStringLiteral("server.key"));
    }
    QVERIFY2(server.Start(options), qPrintable(server.Error()));
    QByteArray body(size, Qt::Uninitialized);
    // Letter index is (7i + i/13) mod 26. i=1 gives 'h'; i=13 gives 92 mod 26 = 14, 'o'. The shift
    // every 13 bytes keeps misplaced or repeated chunks from hashing alike.
    for (int i = 0; i < size; ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
    CSecureHttpClient client;
    QVERIFY(client.Navigate(Url(server, QStringLiteral("/echo")), Post(body, 5000)));
    QCOMPARE(client.Body(), QByteArray::number(size) + ' ' +
                                QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
  }
};

// Only QCoreApplication is needed; the tests use no GUI.
QTEST_GUILESS_MAIN(HttpClientTest)
#include "http_client_test.moc"
