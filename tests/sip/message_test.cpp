// Reading and writing SIP messages of the echo-test call: response kinds,
// value extraction, the receive buffer's framing, the statistics split, and
// the exact text of every request of a dialog.
#include "engine/statistics_text.h"
#include "sip/sip_dialog.h"
#include "sip/sip_digest.h"
#include "sip/sip_message.h"

#include <QRegularExpression>
#include <QTest>

#include <cstdlib>
#include <cstring>

using Diagnostic::SipDialog;
using Diagnostic::SipReceiveBuffer;
using Diagnostic::SipResponseKind;

Q_DECLARE_METATYPE(SipResponseKind)

namespace {

// Feeds `bytes` as one read into the buffer and returns the message cut, or "<none>".
QByteArray Feed(SipReceiveBuffer& buffer, const QByteArray& bytes) {
  Q_ASSERT(static_cast<size_t>(bytes.size()) <= buffer.FreeBytes());
  std::memcpy(buffer.FreeSpace(), bytes.constData(), static_cast<size_t>(bytes.size()));
  const std::optional<QByteArray> message = buffer.Commit(static_cast<size_t>(bytes.size()));
  return message ? *message : QByteArray("<none>");
}

const QString kChallenge = QStringLiteral(
    "SIP/2.0 401 Unauthorized\r\n"
    "Via: SIP/2.0/UDP 127.0.0.1:40000;rport;branch=z9hG4bKabc\r\n"
    "From: \"echotest\" <sip:echotest@127.0.0.1>;tag=localtag\r\n"
    "To: <sip:echotest_in@127.0.0.1>;tag=remote401\r\n"
    "WWW-Authenticate: Digest realm=\"127.0.0.1\", nonce=\"n1\", opaque=\"o1\", algorithm=MD5, qop=\"auth,auth-int\"\r\n"
    "Content-Length: 0\r\n\r\n");

const QString kAccepted = QStringLiteral(
    "SIP/2.0 200 OK\r\n"
    "To: <sip:echotest_in@127.0.0.1>;tag=remote200\r\n"
    "Contact: <sip:echotest_in@127.0.0.1:5062;transport=tcp>\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: 60\r\n\r\n"
    "v=0\r\no=- 1 1 IN IP4 127.0.0.2\r\nc=IN IP4 127.0.0.3\r\nm=audio 40002 RTP/AVP 0\r\n");

}  // namespace

class MessageTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void classify_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<SipResponseKind>("kind");
    QTest::newRow("100 Trying") << "SIP/2.0 100 Trying\r\nVia: x\r\n\r\n" << SipResponseKind::kTrying;
    QTest::newRow("180 Ringing") << "SIP/2.0 180 Ringing\r\n\r\n" << SipResponseKind::kRinging;
    QTest::newRow("183 counts as ringing") << "SIP/2.0 183 Session Progress\r\n" << SipResponseKind::kRinging;
    QTest::newRow("200 OK without a line break") << "SIP/2.0 200 OK" << SipResponseKind::kAccepted;
    QTest::newRow("401 with the service's reason phrase") << "SIP/2.0 401 Authentication required\r\n"
                                                          << SipResponseKind::kChallenged;
    QTest::newRow("401 with the standard reason phrase") << "SIP/2.0 401 Unauthorized\r\n"
                                                         << SipResponseKind::kChallenged;
    QTest::newRow("reason phrase is free text") << "SIP/2.0 200 Everything fine\r\n" << SipResponseKind::kAccepted;
    QTest::newRow("empty reason phrase") << "SIP/2.0 180 \r\n" << SipResponseKind::kRinging;
    QTest::newRow("no reason phrase at all") << "SIP/2.0 100\r\n" << SipResponseKind::kTrying;
    QTest::newRow("letter case of the version is ignored") << "sip/2.0 200 ok\r\n" << SipResponseKind::kAccepted;
    QTest::newRow("status line BYE ends the call") << "SIP/2.0 BYE\r\n\r\n" << SipResponseKind::kEndedByPeer;
    QTest::newRow("status line BYE in lower case") << "sip/2.0 bye" << SipResponseKind::kEndedByPeer;
    QTest::newRow("BYE with more text is not the BYE line") << "SIP/2.0 BYE now\r\n" << SipResponseKind::kUnexpected;
    QTest::newRow("a BYE request is not a response") << "BYE sip:a@b SIP/2.0\r\n" << SipResponseKind::kUnexpected;
    QTest::newRow("other final status") << "SIP/2.0 486 Busy Here\r\n" << SipResponseKind::kUnexpected;
    QTest::newRow("other provisional status") << "SIP/2.0 181 Call Is Being Forwarded\r\n"
                                              << SipResponseKind::kUnexpected;
    QTest::newRow("407 is not our challenge") << "SIP/2.0 407 Proxy Authentication Required\r\n"
                                              << SipResponseKind::kUnexpected;
    QTest::newRow("four-digit code") << "SIP/2.0 2000 OK\r\n" << SipResponseKind::kUnexpected;
    QTest::newRow("reason glued to the code") << "SIP/2.0 200OK\r\n" << SipResponseKind::kUnexpected;
    QTest::newRow("cut inside the code") << "SIP/2.0 20" << SipResponseKind::kUnexpected;
    QTest::newRow("status line not at the start") << "junk\r\nSIP/2.0 200 OK\r\n" << SipResponseKind::kUnexpected;
    QTest::newRow("empty") << "" << SipResponseKind::kUnexpected;
  }
  void classify() {
    QFETCH(QString, message);
    QFETCH(SipResponseKind, kind);
    QCOMPARE(Diagnostic::ClassifyResponse(message), kind);
  }

  void extraction() {
    const Diagnostic::SipResponseValues challenge = Diagnostic::ExtractResponseValues(kChallenge);
    QCOMPARE(challenge.remote_tag.value_or(QStringLiteral("-")), QStringLiteral("remote401"));
    QCOMPARE(challenge.realm.value_or(QStringLiteral("-")), QStringLiteral("127.0.0.1"));
    QCOMPARE(challenge.nonce.value_or(QStringLiteral("-")), QStringLiteral("n1"));
    QCOMPARE(challenge.opaque.value_or(QStringLiteral("-")), QStringLiteral("o1"));
    QCOMPARE(challenge.qop.value_or(QStringLiteral("-")), QStringLiteral("auth,auth-int"));
    QVERIFY(!challenge.contact);

    const Diagnostic::SipResponseValues accepted = Diagnostic::ExtractResponseValues(kAccepted);
    QCOMPARE(accepted.remote_tag.value_or(QStringLiteral("-")), QStringLiteral("remote200"));
    QCOMPARE(accepted.contact.value_or(QStringLiteral("-")), QStringLiteral("echotest_in@127.0.0.1:5062;transport=tcp"));
    // The first "IN IP4 " of the message is the origin line's, not the connection line's.
    QCOMPARE(accepted.media_address.value_or(QStringLiteral("-")), QStringLiteral("127.0.0.2"));
    QCOMPARE(accepted.media_port.value_or(QStringLiteral("-")), QStringLiteral("40002"));
  }

  void extractionNeedsBothMarks_data() {
    QTest::addColumn<QString>("message");
    QTest::newRow("nonce without its closing quote") << "SIP/2.0 401 x\r\nWWW-Authenticate: Digest nonce=\"abc";
    QTest::newRow("tag without a line end") << "SIP/2.0 200 OK\r\nTo: <sip:a@b>;tag=abc";
    QTest::newRow("Contact without closing bracket") << "SIP/2.0 200 OK\r\nContact: <sip:a@b\r\n";
    QTest::newRow("compact Contact form is not looked for") << "SIP/2.0 200 OK\r\nm: <sip:a@b>\r\n";
  }
  void extractionNeedsBothMarks() {
    QFETCH(QString, message);
    const Diagnostic::SipResponseValues values = Diagnostic::ExtractResponseValues(message);
    QVERIFY(!values.nonce);
    QVERIFY(!values.remote_tag);
    QVERIFY(!values.contact);
  }

  void statistics_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("pairs");  // key, value, key, value ...
    QTest::newRow("two lines, the last without line feed")
        << "AUDIO_BYTES_SENT: 160000\nAUDIO_BYTES_RECEIVED: 158400"
        << QStringList{"AUDIO_BYTES_RECEIVED", "158400", "AUDIO_BYTES_SENT", "160000"};
    QTest::newRow("trailing line feed") << "A: 1\n" << QStringList{"A", "1"};
    QTest::newRow("a key seen twice keeps its last value") << "A: 1\nA: 2\n" << QStringList{"A", "2"};
    QTest::newRow("a rest without separator is a key without value") << "A: 1\nJITTER" << QStringList{"A", "1", "JITTER", ""};
    QTest::newRow("the value runs to the line feed, separators included") << "A: b: c\n" << QStringList{"A", "b: c"};
    QTest::newRow("carriage return stays in the value") << "A: 1\r\nB: 2" << QStringList{"A", "1\r", "B", "2"};
    QTest::newRow("empty text") << "" << QStringList{};
  }
  void statistics() {
    QFETCH(QString, text);
    QFETCH(QStringList, pairs);
    std::map<QString, QString> map;
    Diagnostic::SplitStatistics(text, map);
    QStringList flat;
    for (const auto& [key, value] : map) flat << key << value;
    QCOMPARE(flat, pairs);
  }

  void framing() {
    SipReceiveBuffer buffer;
    // Two responses in one read: the first at once, the second waits for the next read.
    QCOMPARE(Feed(buffer, "SIP/2.0 100 Trying\r\n\r\nSIP/2.0 180 Ringing\r\n\r\n"),
             QByteArray("SIP/2.0 100 Trying\r\n\r\n"));
    QCOMPARE(buffer.KeptBytes(), size_t(23));
    QCOMPARE(Feed(buffer, "SIP/2.0 200 OK\r\n\r\n"), QByteArray("SIP/2.0 180 Ringing\r\n\r\n"));
    QCOMPARE(Feed(buffer, "SIP/2.0 200 OK\r\n\r\n"), QByteArray("SIP/2.0 200 OK\r\n\r\n"));
    QCOMPARE(buffer.KeptBytes(), size_t(18));
    // The last kept message goes with a read that has no marker of its own.
    QCOMPARE(Feed(buffer, "tail"), QByteArray("SIP/2.0 200 OK\r\n\r\ntail"));
    QCOMPARE(buffer.KeptBytes(), size_t(0));
    // Without any marker the read is dropped.
    QCOMPARE(Feed(buffer, "BYE sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP x\r\n\r\n"), QByteArray("<none>"));
    // A zero byte ends what is looked at; what follows it is gone.
    QCOMPARE(Feed(buffer, QByteArray("SIP/2.0 100 Trying\r\n") + '\0' + QByteArray("SIP/2.0 180 Ringing\r\n")),
             QByteArray("SIP/2.0 100 Trying\r\n"));
    QCOMPARE(buffer.KeptBytes(), size_t(0));
    QCOMPARE(Feed(buffer, QByteArray(1, '\0') + QByteArray("SIP/2.0 200 OK")), QByteArray("<none>"));
    // Text before the first marker belongs to the message handled.
    QCOMPARE(Feed(buffer, "OPTIONS sip:a SIP/2.0\r\n\r\nSIP/2.0 200 OK\r\n"),
             QByteArray("OPTIONS sip:a SIP/2.0\r\n\r\nSIP/2.0 200 OK\r\n"));
  }

  void framingOfAFullBuffer() {
    SipReceiveBuffer buffer;
    // A read that fills the whole buffer has no terminating zero byte: the
    // message ends with the read, not past it.
    QByteArray full(static_cast<qsizetype>(SipReceiveBuffer::kCapacity), 'a');
    full.replace(0, 8, "SIP/2.0 ");
    QCOMPARE(Feed(buffer, full).size(), full.size());

    // The most the buffer can keep still leaves room for the next read.
    QByteArray nearly_all(static_cast<qsizetype>(SipReceiveBuffer::kCapacity), 'b');
    nearly_all.replace(0, 9, "SIP/2.0 x");
    nearly_all.replace(9, 8, "SIP/2.0 ");
    QCOMPARE(Feed(buffer, nearly_all), QByteArray("SIP/2.0 x"));
    QCOMPARE(buffer.KeptBytes(), SipReceiveBuffer::kCapacity - 9);
    QCOMPARE(buffer.FreeBytes(), size_t(9));
    QCOMPARE(Feed(buffer, "SIP/2.0 1").size(), qsizetype(SipReceiveBuffer::kCapacity - 9));
    QCOMPARE(buffer.KeptBytes(), size_t(9));
  }

  // One dialog as the call builds it: challenged INVITE, answer, 200 OK, BYE.
  void dialogRequests() {
    std::srand(20240305);
    SipDialog dialog(QStringLiteral("echotest@127.0.0.1"), QStringLiteral("echotest_in@127.0.0.1"),
                     QStringLiteral("Vex7Onid"), true, 41);
    dialog.SetLocalEnd(QStringLiteral("127.0.0.1"), 40312);

    dialog.BeginInvite();
    const QString invite = dialog.ComposeInvite(false, QString());
    const QString sdp = QStringLiteral(
        "v=0\r\no=- 12973677497139430 1 IN IP4 127.0.0.1\r\ns=Probenix\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=audio 52176 RTP/AVP 0 8 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
        "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-16,32-49,64-89\r\na=sendrecv\r\n");
    const QString first_branch = dialog.branch();
    QVERIFY(QRegularExpression(QStringLiteral("^z9hG4bK[a-z0-9]{35}$")).match(first_branch).hasMatch());
    QVERIFY(QRegularExpression(QStringLiteral("^[a-z0-9]{32}$")).match(dialog.callId()).hasMatch());
    QVERIFY(QRegularExpression(QStringLiteral("^[a-z0-9]{32}$")).match(dialog.localTag()).hasMatch());
    QCOMPARE(invite,
             QStringLiteral("INVITE sip:echotest_in@127.0.0.1 SIP/2.0\r\n"
                            "Via: SIP/2.0/UDP 127.0.0.1:40312;rport;branch=") + first_branch +
                 QStringLiteral("\r\nMax-Forwards: 70\r\n"
                                "From: \"echotest\" <sip:echotest@127.0.0.1>;tag=") + dialog.localTag() +
                 QStringLiteral("\r\nTo: <sip:echotest_in@127.0.0.1>\r\n"
                                "Contact: \"echotest\" <sip:echotest@127.0.0.1:40312>\r\n"
                                "Call-ID: ") + dialog.callId() +
                 QStringLiteral("\r\nCSeq: 42 INVITE\r\n"
                                "Allow: INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY, MESSAGE, SUBSCRIBE, INFO\r\n"
                                "Supported: replaces\r\nUser-Agent: Probenix\r\nContent-Type: application/sdp\r\n"
                                "Content-Length: ") + QString::number(sdp.size()) + QStringLiteral("\r\n\r\n") + sdp);

    // ACK of the 401: the INVITE's branch and CSeq, the 401's tag.
    const QDateTime when(QDate(2024, 3, 5), QTime(14, 7, 9));
    dialog.TakeChallenge(kChallenge, when);
    QCOMPARE(dialog.BuildAck(true),
             QStringLiteral("ACK sip:echotest_in@127.0.0.1 SIP/2.0\r\n"
                            "Via: SIP/2.0/UDP 127.0.0.1:40312;rport;branch=") + first_branch +
                 QStringLiteral("\r\nMax-Forwards: 70\r\n"
                                "From: \"echotest\" <sip:echotest@127.0.0.1>;tag=") + dialog.localTag() +
                 QStringLiteral("\r\nTo: <sip:echotest_in@127.0.0.1>;tag=remote401\r\n"
                                "Call-ID: ") + dialog.callId() +
                 QStringLiteral("\r\nCSeq: 42 ACK\r\nContent-Length: 0\r\n\r\n"));

    // The answer: next CSeq, new branch, digest with qop auth from the "auth,auth-int" list.
    dialog.BeginInvite();
    const QString answer = dialog.ComposeInvite(false, QString());
    QVERIFY(dialog.branch() != first_branch);
    QVERIFY(answer.contains(QStringLiteral("\r\nCSeq: 43 INVITE\r\n")));
    QCOMPARE(dialog.cnonce(), QStringLiteral("H/eESpL4F9DlAEklMOpT3A=="));
    const DigestInput digest{QStringLiteral("echotest@127.0.0.1"), QStringLiteral("127.0.0.1"), QStringLiteral("Vex7Onid"),
                             QStringLiteral("INVITE"), QStringLiteral("sip:echotest@127.0.0.1"), QStringLiteral("n1"),
                             QStringLiteral("00000001"), dialog.cnonce(), QStringLiteral("auth")};
    QVERIFY(answer.contains(QStringLiteral("\r\nContent-Type: application/sdp\r\n") +
                            AuthorizationHeader(digest, DigestResponse(digest), QStringLiteral("o1")) +
                            QStringLiteral("Content-Length: ")));

    // ACK of the 200 OK: a new branch, the 200's tag, the Contact as target.
    dialog.TakeAcceptance(kAccepted);
    const QString answer_branch = dialog.branch();
    const QString ack200 = dialog.BuildAck(false);
    QVERIFY(dialog.branch() != answer_branch);
    QCOMPARE(ack200,
             QStringLiteral("ACK sip:echotest_in@127.0.0.1:5062;transport=tcp SIP/2.0\r\n"
                            "Via: SIP/2.0/UDP 127.0.0.1:40312;rport;branch=") + dialog.branch() +
                 QStringLiteral("\r\nMax-Forwards: 70\r\n"
                                "From: \"echotest\" <sip:echotest@127.0.0.1>;tag=") + dialog.localTag() +
                 QStringLiteral("\r\nTo: <sip:echotest_in@127.0.0.1>;tag=remote200\r\n"
                                "Call-ID: ") + dialog.callId() +
                 QStringLiteral("\r\nCSeq: 43 ACK\r\nContent-Length: 0\r\n\r\n"));
    QCOMPARE(dialog.farAddress(), QStringLiteral("127.0.0.2"));
    QCOMPARE(dialog.farPort(), QStringLiteral("40002"));

    // BYE: next CSeq, branch before rport, User-Agent, To before From.
    const QString bye = dialog.BuildBye();
    QCOMPARE(bye, QStringLiteral("BYE sip:echotest_in@127.0.0.1:5062;transport=tcp SIP/2.0\r\n"
                                 "Via: SIP/2.0/UDP 127.0.0.1:40312;branch=") + dialog.branch() +
                      QStringLiteral(";rport\r\nMax-Forwards: 70\r\nUser-Agent: Probenix\r\n"
                                     "To: <sip:echotest_in@127.0.0.1>;tag=remote200\r\n"
                                     "From: \"echotest\" <sip:echotest@127.0.0.1>;tag=") + dialog.localTag() +
                      QStringLiteral("\r\nCall-ID: ") + dialog.callId() +
                      QStringLiteral("\r\nCSeq: 44 BYE\r\nContent-Length: 0\r\n\r\n"));
  }

  void challengeWithoutQop() {
    SipDialog dialog(QStringLiteral("echotest@127.0.0.1"), QStringLiteral("echotest_in@127.0.0.1"),
                     QStringLiteral("Vex7Onid"), false, 0);
    dialog.SetLocalEnd(QStringLiteral("127.0.0.1"), 40312);
    dialog.BeginInvite();
    dialog.TakeChallenge(QStringLiteral("SIP/2.0 401 Unauthorized\r\nTo: <sip:x>;tag=t\r\n"
                                        "WWW-Authenticate: Digest realm=\"127.0.0.1\", nonce=\"5f2b8c0e1d9a4b7c\"\r\n\r\n"),
                         QDateTime::currentDateTime());
    QVERIFY(dialog.cnonce().isEmpty());
    dialog.BeginInvite();
    const QString answer = dialog.ComposeInvite(false, QString());
    // RFC 2617 without qop: H(HA1:nonce:HA2), and no qop, nc or cnonce in the header.
    QVERIFY(answer.contains(QStringLiteral(
        "Authorization: Digest username=\"echotest@127.0.0.1\", realm=\"127.0.0.1\", nonce=\"5f2b8c0e1d9a4b7c\", "
        "uri=\"sip:echotest@127.0.0.1\", algorithm=MD5, response=\"cfe71072a9a53d58e1270e9b1508b41e\", opaque=\"\"\r\n")));

    // A later challenge replaces realm and nonce and keeps the opaque it does not carry.
    dialog.TakeChallenge(QStringLiteral("SIP/2.0 401 Unauthorized\r\nTo: <sip:x>;tag=t\r\n"
                                        "WWW-Authenticate: Digest realm=\"r2\", nonce=\"n2\", opaque=\"o2\"\r\n\r\n"),
                         QDateTime::currentDateTime());
    dialog.TakeChallenge(QStringLiteral("SIP/2.0 401 Unauthorized\r\nTo: <sip:x>;tag=t\r\n"
                                        "WWW-Authenticate: Digest realm=\"r3\", nonce=\"n3\"\r\n\r\n"),
                         QDateTime::currentDateTime());
    QCOMPARE(dialog.realm(), QStringLiteral("r3"));
    QCOMPARE(dialog.nonce(), QStringLiteral("n3"));
    QCOMPARE(dialog.opaque(), QStringLiteral("o2"));
  }

  // Each challenge is answered in the form it asks for, whatever the one
  // before it offered; the client nonce of an earlier challenge is not reused.
  void answerFollowsTheLatestChallenge() {
    SipDialog dialog(QStringLiteral("echotest@127.0.0.1"), QStringLiteral("echotest_in@127.0.0.1"),
                     QStringLiteral("Vex7Onid"), true, 0);
    dialog.SetLocalEnd(QStringLiteral("127.0.0.1"), 40312);
    dialog.BeginInvite();
    dialog.TakeChallenge(QStringLiteral("SIP/2.0 401 Unauthorized\r\nTo: <sip:x>;tag=t\r\n"
                                        "WWW-Authenticate: Digest realm=\"127.0.0.1\", nonce=\"n1\", qop=\"auth\"\r\n\r\n"),
                         QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    dialog.BeginInvite();
    QVERIFY(dialog.ComposeInvite(false, QString()).contains(QStringLiteral(
        "qop=\"auth\", algorithm=MD5, nc=00000001, cnonce=\"H/eESpL4F9DlAEklMOpT3A==\", response=\"")));

    dialog.TakeChallenge(QStringLiteral("SIP/2.0 401 Unauthorized\r\nTo: <sip:x>;tag=t\r\n"
                                        "WWW-Authenticate: Digest realm=\"127.0.0.1\", nonce=\"5f2b8c0e1d9a4b7c\"\r\n\r\n"),
                         QDateTime(QDate(2024, 3, 5), QTime(14, 7, 10)));
    dialog.BeginInvite();
    const QString answer = dialog.ComposeInvite(false, QString());
    QVERIFY2(answer.contains(QStringLiteral(
                 "Authorization: Digest username=\"echotest@127.0.0.1\", realm=\"127.0.0.1\", nonce=\"5f2b8c0e1d9a4b7c\", "
                 "uri=\"sip:echotest@127.0.0.1\", algorithm=MD5, response=\"cfe71072a9a53d58e1270e9b1508b41e\", "
                 "opaque=\"\"\r\n")),
             qPrintable(answer));
  }

  void acceptanceWithoutContactKeepsTheCallee() {
    SipDialog dialog(QStringLiteral("echotest@127.0.0.1"), QStringLiteral("echotest_in@127.0.0.1"), QString(), false, 0);
    dialog.SetLocalEnd(QStringLiteral("127.0.0.1"), 40312);
    dialog.BeginInvite();
    dialog.TakeAcceptance(QStringLiteral("SIP/2.0 200 OK\r\nTo: <sip:echotest_in@127.0.0.1>;tag=r\r\n\r\n"));
    QVERIFY(dialog.BuildAck(false).startsWith(QStringLiteral("ACK sip:echotest_in@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TCP ")));
    QVERIFY(dialog.BuildBye().startsWith(QStringLiteral("BYE sip:echotest_in@127.0.0.1 SIP/2.0\r\n")));
  }
};

QTEST_GUILESS_MAIN(MessageTest)
#include "message_test.moc"
