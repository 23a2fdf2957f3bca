// Digest answers of the echo-test call, checked against values computed
// independently (RFC 2617's worked example, and vectors made with another MD5).
#include "sip/sip_digest.h"

#include <QTest>

class DigestTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void md5_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("hex");
    QTest::newRow("RFC 1321 suite: empty input") << QByteArray() << QStringLiteral("d41d8cd98f00b204e9800998ecf8427e");
    QTest::newRow("RFC 1321 suite: abc") << QByteArray("abc") << QStringLiteral("900150983cd24fb0d6963f7d28e17f72");
  }
  void md5() {
    QFETCH(QByteArray, input);
    QFETCH(QString, hex);
    QCOMPARE(QString::fromLatin1(Md5(input).toHex()), hex);
  }

  void response_data() {
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("realm");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("nonce");
    QTest::addColumn<QString>("cnonce");
    QTest::addColumn<QString>("qop");
    QTest::addColumn<QString>("expected");
    QTest::newRow("RFC 2617 worked example, qop auth")
        << "Mufasa" << "testrealm@host.com" << "Circle Of Life" << "GET" << "/dir/index.html"
        << "dcd98b7102dd2f0e8b11d0f600bfb0c093" << "0a4f113b" << "auth" << "6629fae49393a05397450978507c4ef1";
    QTest::newRow("challenge without qop: H(HA1:nonce:HA2), the RFC 2069 form")
        << "Mufasa" << "testrealm@host.com" << "CircleOfLife" << "GET" << "/dir/index.html"
        << "dcd98b7102dd2f0e8b11d0f600bfb0c093" << "" << "" << "1949323746fe6a43ef61f9606e7febea";
    QTest::newRow("the call's INVITE with qop auth")
        << "echotest@127.0.0.1" << "127.0.0.1" << "Vex7Onid" << "INVITE" << "sip:echotest@127.0.0.1"
        << "5f2b8c0e1d9a4b7c" << "nB2cL2mV7bXs9hQ1rT4uWg==" << "auth" << "e9712d55ec908ed455983e42569ab13b";
    QTest::newRow("the call's INVITE without qop ignores a stale cnonce")
        << "echotest@127.0.0.1" << "127.0.0.1" << "Vex7Onid" << "INVITE" << "sip:echotest@127.0.0.1"
        << "5f2b8c0e1d9a4b7c" << "nB2cL2mV7bXs9hQ1rT4uWg==" << "" << "cfe71072a9a53d58e1270e9b1508b41e";
    QTest::newRow("password outside ASCII is hashed as UTF-8")
        << "echotest@127.0.0.1" << "127.0.0.1" << QStringLiteral("пароль№1") << "INVITE" << "sip:echotest@127.0.0.1"
        << "5f2b8c0e1d9a4b7c" << "" << "" << "ad5af9e4f60524ca44c8c4d55c5a4966";
  }
  void response() {
    QFETCH(QString, username);
    QFETCH(QString, realm);
    QFETCH(QString, password);
    QFETCH(QString, method);
    QFETCH(QString, uri);
    QFETCH(QString, nonce);
    QFETCH(QString, cnonce);
    QFETCH(QString, qop);
    QFETCH(QString, expected);
    const DigestInput input{username, realm, password, method, uri, nonce, QStringLiteral("00000001"), cnonce, qop};
    QCOMPARE(DigestResponse(input), expected);
  }

  void clientNonce_data() {
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("cnonce");
    // Day first, then month: 5 March, not 3 May.
    QTest::newRow("day before month") << QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9))
                                      << QStringLiteral("H/eESpL4F9DlAEklMOpT3A==");
    QTest::newRow("last second of a year") << QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59))
                                           << QStringLiteral("WmOeWCwh1zGrGLjxgDgldg==");
    QTest::newRow("milliseconds do not count") << QDateTime(QDate(2024, 1, 1), QTime(0, 0, 0, 999))
                                               << QStringLiteral("XcrJfDSwLee0LnL7Dz3FFw==");
  }
  void clientNonce() {
    QFETCH(QDateTime, time);
    QFETCH(QString, cnonce);
    QCOMPARE(MakeClientNonce(time), cnonce);
  }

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

  void header_data() {
    QTest::addColumn<QString>("qop");
    QTest::addColumn<QString>("opaque");
    QTest::addColumn<QString>("expected");
    QTest::newRow("qop auth: unquoted nonce count, cnonce, opaque")
        << "auth" << "op1"
        << "Authorization: Digest username=\"echotest@10.0.0.1\", realm=\"r\", nonce=\"n\", uri=\"sip:echotest@10.0.0.1\", "
           "qop=\"auth\", algorithm=MD5, nc=00000001, cnonce=\"c\", response=\"d\", opaque=\"op1\"\r\n";
    QTest::newRow("no qop: no qop, nc or cnonce; empty opaque stays quoted")
        << "" << ""
        << "Authorization: Digest username=\"echotest@10.0.0.1\", realm=\"r\", nonce=\"n\", uri=\"sip:echotest@10.0.0.1\", "
           "algorithm=MD5, response=\"d\", opaque=\"\"\r\n";
  }
  void header() {
    QFETCH(QString, qop);
    QFETCH(QString, opaque);
    QFETCH(QString, expected);
    const DigestInput input{QStringLiteral("echotest@10.0.0.1"), QStringLiteral("r"), QStringLiteral("pw"),
                            QStringLiteral("INVITE"), QStringLiteral("sip:echotest@10.0.0.1"), QStringLiteral("n"),
                            QStringLiteral("00000001"), QStringLiteral("c"), qop};
    QCOMPARE(AuthorizationHeader(input, QStringLiteral("d"), opaque), expected);
  }
};

QTEST_GUILESS_MAIN(DigestTest)
#include "digest_test.moc"
