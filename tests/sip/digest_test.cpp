// Digest answers of the echo-test call, checked against values computed
// independently (the worked examples of RFC 2617 and RFC 7616, and vectors
// made with another implementation of MD5 and SHA-256).
#include "sip/sip_digest.h"

#include <QTest>

#include <optional>
#include <vector>

// Each `_data` slot fills a table and the slot of the same name without the suffix then runs once
// per row, fetching the columns by name and type, so the values streamed into each newRow must
// match the addColumn list in number, order and type.
class DigestTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void md5_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("hex");
    QTest::newRow("RFC 1321 suite: empty input") << QByteArray() << QStringLiteral("d41d8cd98f00b204e9800998ecf8427e");
    QTest::newRow("RFC 1321 suite: abc") << QByteArray("abc") << QStringLiteral("900150983cd24fb0d6963f7d28e17f72");
  }
  // QByteArray::toHex gives lowercase digits, so the expected hex strings must be written in
  // lowercase for the comparison to hold.
  void md5() {
    QFETCH(QByteArray, input);
    QFETCH(QString, hex);
    QCOMPARE(QString::fromLatin1(Md5(input).toHex()), hex);
  }

  // The columns list nc before cnonce, while DigestInput at the bottom of `response` takes cnonce
  // last but one; every value is fetched by name, so the table order and the struct order may
  // differ.
  void response_data() {
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("realm");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("nonce");
    QTest::addColumn<QString>("cnonce");
    QTest::addColumn<QString>("nc");
    QTest::addColumn<QString>("qop");
    QTest::addColumn<QString>("algorithm");
    QTest::addColumn<QString>("expected");
    // Empty algorithm cells leave DigestInput::algorithm empty, and these rows expect the same
    // digest the named MD5 form would give.
    QTest::newRow("RFC 2617 worked example, qop auth")
        << "Mufasa" << "testrealm@host.com" << "Circle Of Life" << "GET" << "/dir/index.html"
        << "dcd98b7102dd2f0e8b11d0f600bfb0c093" << "0a4f113b" << "00000001" << "auth" << ""
        << "6629fae49393a05397450978507c4ef1";
    // Without qop the cnonce is empty and the nonce count is still given; the expected value only
    // holds if both are left out of the hash.
    QTest::newRow("challenge without qop: H(HA1:nonce:HA2), the RFC 2069 form")
        << "Mufasa" << "testrealm@host.com" << "CircleOfLife" << "GET" << "/dir/index.html"
        << "dcd98b7102dd2f0e8b11d0f600bfb0c093" << "" << "00000001" << "" << "" << "1949323746fe6a43ef61f9606e7febea";
    QTest::newRow("RFC 7616 worked example, MD5")
        << "Mufasa" << "http-auth@example.org" << "Circle of Life" << "GET" << "/dir/index.html"
        << "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v" << "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ"
        << "00000001" << "auth" << "MD5" << "8ca523f5e9506fed4657c9700eebdbec";
    QTest::newRow("RFC 7616 worked example, SHA-256")
        << "Mufasa" << "http-auth@example.org" << "Circle of Life" << "GET" << "/dir/index.html"
        << "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v" << "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ"
        << "00000001" << "auth" << "SHA-256" << "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1";
    QTest::newRow("MD5-sess: HA1 over the nonce and cnonce, second use of the nonce")
        << "echotest@127.0.0.1" << "127.0.0.1" << "Vex7Onid" << "INVITE" << "sip:echotest_in@127.0.0.1"
        << "5f2b8c0e1d9a4b7c" << "c0ffee" << "00000002" << "auth" << "MD5-sess" << "7547e79d9502a4c46f56e10532ff7837";
    // The algorithm is written in mixed case here, so DigestResponse must match the name without
    // regard to letter case to reach the session SHA-256 form.
    QTest::newRow("SHA-256-sess, name in other letter case")
        << "echotest@127.0.0.1" << "127.0.0.1" << "Vex7Onid" << "INVITE" << "sip:echotest_in@127.0.0.1"
        << "5f2b8c0e1d9a4b7c" << "c0ffee" << "00000001" << "auth" << "sha-256-SESS"
        << "8e208d1933fda5e5d60460c7a659dd407b0f440671f9d504f9aa9057862e1a55";
    // A cnonce is supplied but qop is empty: the expected digest holds only if the cnonce plays no
    // part when qop is absent.
    QTest::newRow("the call's INVITE without qop ignores a cnonce")
        << "echotest@127.0.0.1" << "127.0.0.1" << "Vex7Onid" << "INVITE" << "sip:echotest@127.0.0.1"
        << "5f2b8c0e1d9a4b7c" << "nB2cL2mV7bXs9hQ1rT4uWg==" << "00000001" << "" << "" << "cfe71072a9a53d58e1270e9b1508b41e";
    // The password holds non-ASCII characters, so the expected value pins the byte encoding used
    // for hashing to UTF-8.
    QTest::newRow("password outside ASCII is hashed as UTF-8")
        << "echotest@127.0.0.1" << "127.0.0.1" << QStringLiteral("пароль№1") << "INVITE" << "sip:echotest@127.0.0.1"
        << "5f2b8c0e1d9a4b7c" << "" << "00000001" << "" << "" << "ad5af9e4f60524ca44c8c4d55c5a4966";
  }
  void response() {
    QFETCH(QString, username);
    QFETCH(QString, realm);
    QFETCH(QString, password);
    QFETCH(QString, method);
    QFETCH(QString, uri);
    QFETCH(QString, nonce);
    QFETCH(QString, cnonce);
    QFETCH(QString, nc);
    QFETCH(QString, qop);
    QFETCH(QString, algorithm);
    QFETCH(QString, expected);
    // Aggregate order is username, realm, password, method, uri, nonce, nc, cnonce, qop,
    // algorithm; all are QString, so swapping nc and cnonce would still compile and only this
    // comparison would catch it.
    const DigestInput input{username, realm, password, method, uri, nonce, nc, cnonce, qop, algorithm};
    QCOMPARE(DigestResponse(input), expected);
  }

  // Challenges as servers write them: parameters in any order, quoted or
  // not, several in one response, other schemes among them.
  void challenges() {
    // A blank line ends the headers, so the last challenge lies in the body and must be ignored;
    // header names vary in case, and the quoted comma in "p,1" must not split the parameters.
    const QString response = QStringLiteral(
        "SIP/2.0 407 Proxy Authentication Required\r\n"
        "WWW-Authenticate: Digest realm=\"w\", nonce=\"wn\", qop=\"auth,auth-int\", opaque=\"\"\r\n"
        "proxy-authenticate: Digest algorithm=SHA-256, nonce=\"p,1\", realm=\"edge\", stale=TRUE, qop=\"auth\"\r\n"
        "Proxy-Authenticate: Basic realm=\"edge\"\r\n"
        "Proxy-Authenticate: Digest realm=\"edge\", nonce=\"p2\", algorithm=MD5\r\n"
        "Proxy-Authenticate: Digest realm=\"no nonce\"\r\n"
        "\r\n"
        "WWW-Authenticate: Digest realm=\"body\", nonce=\"b\"\r\n");
    const std::vector<DigestChallenge> challenges = ParseDigestChallenges(response);
    // Three remain: the WWW-Authenticate challenge, the SHA-256 proxy challenge and the MD5 proxy
    // challenge; the Basic one, the Digest without a nonce and the body line are dropped, and the
    // order follows the headers.
    QCOMPARE(challenges.size(), size_t(3));
    QVERIFY(!challenges[0].proxy);
    QCOMPARE(challenges[0].realm, QStringLiteral("w"));
    QCOMPARE(challenges[0].qop, QStringLiteral("auth,auth-int"));
    // An empty opaque is still one the answer must return.
    QCOMPARE(challenges[0].opaque, std::optional<QString>(QString()));
    QVERIFY(challenges[1].proxy);
    QCOMPARE(challenges[1].nonce, QStringLiteral("p,1"));
    QCOMPARE(challenges[1].algorithm, QStringLiteral("SHA-256"));
    // The message writes stale=TRUE in capitals, so the flag is read without regard to case.
    QVERIFY(challenges[1].stale);
    // No opaque in the header gives nullopt, kept apart from the empty but present opaque checked
    // above.
    QCOMPARE(challenges[1].opaque, std::nullopt);
    QCOMPARE(challenges[2].nonce, QStringLiteral("p2"));
    QVERIFY(!challenges[2].stale);
  }

  // qop is a comma-separated list; each token is trimmed of blanks and compared exactly, so
  // "auth-int" does not count and "AUTH" fails.
  void qopOffersAuth_data() {
    QTest::addColumn<QString>("qop");
    QTest::addColumn<bool>("auth");
    QTest::newRow("auth alone") << "auth" << true;
    QTest::newRow("list with auth first") << "auth,auth-int" << true;
    QTest::newRow("list with auth last, blanks around") << "auth-int, auth" << true;
    QTest::newRow("auth-int alone is not auth") << "auth-int" << false;
    QTest::newRow("no qop") << "" << false;
    QTest::newRow("token compared as written") << "AUTH" << false;
  }
  void qopOffersAuth() {
    QFETCH(QString, qop);
    QFETCH(bool, auth);
    QCOMPARE(QopOffersAuth(qop), auth);
  }

  // The expected lines fix the parameter order and quoting: qop, algorithm and nc are unquoted,
  // and an empty algorithm is written as MD5; nc and cnonce appear only with qop, and opaque
  // appears whenever the optional holds a value, even an empty one.
  void header_data() {
    QTest::addColumn<bool>("proxy");
    QTest::addColumn<QString>("qop");
    QTest::addColumn<QString>("algorithm");
    QTest::addColumn<std::optional<QString>>("opaque");
    QTest::addColumn<QString>("expected");
    QTest::newRow("qop auth: qop and nonce count unquoted, opaque returned")
        << false << "auth" << "" << std::optional<QString>(QStringLiteral("op1"))
        << "Authorization: Digest username=\"echotest@10.0.0.1\", realm=\"r\", nonce=\"n\", uri=\"sip:echotest_in@10.0.0.1\", "
           "qop=auth, algorithm=MD5, nc=00000002, cnonce=\"c\", response=\"d\", opaque=\"op1\"\r\n";
    QTest::newRow("no qop, no opaque in the challenge: neither is sent")
        << false << "" << "" << std::optional<QString>()
        << "Authorization: Digest username=\"echotest@10.0.0.1\", realm=\"r\", nonce=\"n\", uri=\"sip:echotest_in@10.0.0.1\", "
           "algorithm=MD5, response=\"d\"\r\n";
    QTest::newRow("a proxy's challenge, SHA-256, empty opaque")
        << true << "auth" << "SHA-256" << std::optional<QString>(QString())
        << "Proxy-Authorization: Digest username=\"echotest@10.0.0.1\", realm=\"r\", nonce=\"n\", "
           "uri=\"sip:echotest_in@10.0.0.1\", qop=auth, algorithm=SHA-256, nc=00000002, cnonce=\"c\", response=\"d\", "
           "opaque=\"\"\r\n";
  }
  void header() {
    QFETCH(bool, proxy);
    QFETCH(QString, qop);
    QFETCH(QString, algorithm);
    QFETCH(std::optional<QString>, opaque);
    QFETCH(QString, expected);
    // Only qop and algorithm vary per row; the response text "d" is passed in ready-made, so the
    // header is built around it, and the password never reaches the header.
    const DigestInput input{QStringLiteral("echotest@10.0.0.1"), QStringLiteral("r"), QStringLiteral("pw"),
                            QStringLiteral("INVITE"), QStringLiteral("sip:echotest_in@10.0.0.1"), QStringLiteral("n"),
                            QStringLiteral("00000002"), QStringLiteral("c"), qop, algorithm};
    QCOMPARE(CredentialsHeader(proxy, input, QStringLiteral("d"), opaque), expected);
  }
};

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication, and the .moc include below is needed
// because the Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(DigestTest)
#include "digest_test.moc"
