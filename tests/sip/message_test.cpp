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

// Registers the enum with Qt's meta-type system. QTest::addColumn and QFETCH need this for the
// kind column in classify_data, and the next line does the same for the outcome column in
// challenges_data.
Q_DECLARE_METATYPE(SipResponseKind)
Q_DECLARE_METATYPE(SipDialog::ChallengeOutcome)

namespace {

// Feeds `bytes` as one read into the buffer and returns the message cut, or "<none>".
QByteArray Feed(SipReceiveBuffer& buffer, const QByteArray& bytes) {
  // The read must fit the buffer's free space. A longer read would run past FreeSpace(). Q_ASSERT
  // only checks this in debug builds.
  Q_ASSERT(static_cast<size_t>(bytes.size()) <= buffer.FreeBytes());
  std::memcpy(buffer.FreeSpace(), bytes.constData(), static_cast<size_t>(bytes.size()));
  // Commit is told how many bytes were written and hands back at most one whole message. Feed
  // reports only that one; any further message stays kept for a later read, as the framing test
  // shows.
  const std::optional<QByteArray> message = buffer.Commit(static_cast<size_t>(bytes.size()));
  return message ? *message : QByteArray("<none>");
}

// A 401 challenge carrying To tag remote401, realm, nonce n1, opaque o1 and the qop list
// "auth,auth-int". The dialog test must pick "auth" out of that list. Its Via branch has nothing
// to do with the dialog under test.
const QString kChallenge = QStringLiteral(
    "SIP/2.0 401 Unauthorized\r\n"
    "Via: SIP/2.0/UDP 127.0.0.1:40000;rport;branch=z9hG4bKabc\r\n"
    "From: \"echotest\" <sip:echotest@127.0.0.1>;tag=localtag\r\n"
    "To: <sip:echotest_in@127.0.0.1>;tag=remote401\r\n"
    "WWW-Authenticate: Digest realm=\"127.0.0.1\", nonce=\"n1\", opaque=\"o1\", algorithm=MD5, qop=\"auth,auth-int\"\r\n"
    "Content-Length: 0\r\n\r\n");

const QString kAccepted = QStringLiteral(
    "SIP/2.0 200 OK\r\n"
    "Record-Route: <sip:10.0.0.9;lr>, <sip:edge.example:5070;lr;ftag=x>\r\n"
    "Record-Route: <sip:10.0.0.1;lr>\r\n"
    "To: <sip:echotest_in@127.0.0.1>;tag=remote200\r\n"
    "Contact: <sip:echotest_in@127.0.0.1:5062;transport=tcp>\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: 60\r\n\r\n"
    "v=0\r\no=- 1 1 IN IP4 127.0.0.2\r\nc=IN IP4 127.0.0.3\r\nm=audio 40002 RTP/AVP 0\r\n");

}  // namespace

class MessageTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Only the first line decides the kind. The status line must start the message, and the code
  // must be exactly three digits followed by a blank or the end. 100 is trying, 180 and 183 are
  // ringing, 200 is accepted whatever the reason text, 401 and 407 are challenges, every other
  // code is unexpected, and a bare "SIP/2.0 BYE" is the peer hanging up.
  void classify_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<SipResponseKind>("kind");
    QTest::newRow("100 Trying") << "SIP/2.0 100 Trying\r\nVia: x\r\n\r\n" << SipResponseKind::kTrying;
    QTest::newRow("180 Ringing") << "SIP/2.0 180 Ringing\r\n\r\n" << SipResponseKind::kRinging;
    QTest::newRow("183 counts as ringing") << "SIP/2.0 183 Session Progress\r\n" << SipResponseKind::kRinging;
    // The status line may be the whole message; no line end is needed.
    QTest::newRow("200 OK without a line break") << "SIP/2.0 200 OK" << SipResponseKind::kAccepted;
    QTest::newRow("401 with the service's reason phrase") << "SIP/2.0 401 Authentication required\r\n"
                                                          << SipResponseKind::kChallenged;
    QTest::newRow("401 with the standard reason phrase") << "SIP/2.0 401 Unauthorized\r\n"
                                                         << SipResponseKind::kChallenged;
    QTest::newRow("reason phrase is free text") << "SIP/2.0 200 Everything fine\r\n" << SipResponseKind::kAccepted;
    QTest::newRow("empty reason phrase") << "SIP/2.0 180 \r\n" << SipResponseKind::kRinging;
    // A code that ends the line with no blank after it is still read.
    QTest::newRow("no reason phrase at all") << "SIP/2.0 100\r\n" << SipResponseKind::kTrying;
    QTest::newRow("letter case of the version is ignored") << "sip/2.0 200 ok\r\n" << SipResponseKind::kAccepted;
    QTest::newRow("status line BYE ends the call") << "SIP/2.0 BYE\r\n\r\n" << SipResponseKind::kEndedByPeer;
    QTest::newRow("status line BYE in lower case") << "sip/2.0 bye" << SipResponseKind::kEndedByPeer;
    // Only the exact word BYE in place of the code counts; any text after it makes the line
    // unexpected.
    QTest::newRow("BYE with more text is not the BYE line") << "SIP/2.0 BYE now\r\n" << SipResponseKind::kUnexpected;
    QTest::newRow("a BYE request is not a response") << "BYE sip:a@b SIP/2.0\r\n" << SipResponseKind::kUnexpected;
    QTest::newRow("other final status") << "SIP/2.0 486 Busy Here\r\n" << SipResponseKind::kUnexpected;
    QTest::newRow("other provisional status") << "SIP/2.0 181 Call Is Being Forwarded\r\n"
                                              << SipResponseKind::kUnexpected;
    QTest::newRow("a proxy's 407 is a challenge too") << "SIP/2.0 407 Proxy Authentication Required\r\n"
                                                      << SipResponseKind::kChallenged;
    // "2000" is rejected rather than read as 200 followed by a stray digit.
    QTest::newRow("four-digit code") << "SIP/2.0 2000 OK\r\n" << SipResponseKind::kUnexpected;
    QTest::newRow("reason glued to the code") << "SIP/2.0 200OK\r\n" << SipResponseKind::kUnexpected;
    QTest::newRow("cut inside the code") << "SIP/2.0 20" << SipResponseKind::kUnexpected;
    // A status line after other text is not found, because classification looks only at the start.
    QTest::newRow("status line not at the start") << "junk\r\nSIP/2.0 200 OK\r\n" << SipResponseKind::kUnexpected;
    QTest::newRow("empty") << "" << SipResponseKind::kUnexpected;
  }
  void classify() {
    QFETCH(QString, message);
    QFETCH(SipResponseKind, kind);
    QCOMPARE(Diagnostic::ClassifyResponse(message), kind);
  }

  // Each optional goes through value_or("-"), so a missing value fails as a readable "-" instead
  // of an empty optional.
  void extraction() {
    const Diagnostic::SipResponseValues challenge = Diagnostic::ExtractResponseValues(kChallenge);
    QCOMPARE(challenge.remote_tag.value_or(QStringLiteral("-")), QStringLiteral("remote401"));
    QCOMPARE(challenge.realm.value_or(QStringLiteral("-")), QStringLiteral("127.0.0.1"));
    QCOMPARE(challenge.nonce.value_or(QStringLiteral("-")), QStringLiteral("n1"));
    QCOMPARE(challenge.opaque.value_or(QStringLiteral("-")), QStringLiteral("o1"));
    QCOMPARE(challenge.qop.value_or(QStringLiteral("-")), QStringLiteral("auth,auth-int"));
    // The challenge has no Contact header, so contact must stay empty.
    QVERIFY(!challenge.contact);

    const Diagnostic::SipResponseValues accepted = Diagnostic::ExtractResponseValues(kAccepted);
    QCOMPARE(accepted.remote_tag.value_or(QStringLiteral("-")), QStringLiteral("remote200"));
    // The contact is the URI inside the angle brackets, keeping the URI's own parameters such as
    // transport=tcp.
    QCOMPARE(accepted.contact.value_or(QStringLiteral("-")), QStringLiteral("echotest_in@127.0.0.1:5062;transport=tcp"));
    // The connection line's address, not the origin line's, which comes first.
    QCOMPARE(accepted.media_address.value_or(QStringLiteral("-")), QStringLiteral("127.0.0.3"));
    // The port is the second field of the m=audio line.
    QCOMPARE(accepted.media_port.value_or(QStringLiteral("-")), QStringLiteral("40002"));
  }

  // The address comes from the audio description's own c= if it has one, otherwise from the
  // session-level c=. A c= inside another media's description is ignored. A TTL after a slash is
  // cut off. An IPv6 or empty c= falls back to the first "IN IP4" address, which is the origin's
  // here.
  void mediaAddress_data() {
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("address");  // "-" for none
    const QString o = "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\n";
    QTest::newRow("session-level c= where the origin names another host")
        << o + "c=IN IP4 192.0.2.2\r\nm=audio 4000 RTP/AVP 0\r\n" << "192.0.2.2";
    QTest::newRow("media-level c= wins over the session's")
        << o + "c=IN IP4 192.0.2.2\r\nm=audio 4000 RTP/AVP 0\r\nc=IN IP4 192.0.2.3\r\n" << "192.0.2.3";
    QTest::newRow("a video description's c= is not ours")
        << o + "c=IN IP4 192.0.2.2\r\nm=video 5000 RTP/AVP 31\r\nc=IN IP4 192.0.2.9\r\nm=audio 4000 RTP/AVP 0\r\n"
        << "192.0.2.2";
    QTest::newRow("TTL after the address is left out")
        << o + "c=IN IP4 192.0.2.4/127\r\nm=audio 4000 RTP/AVP 0\r\n" << "192.0.2.4";
    QTest::newRow("line feeds alone") << "v=0\no=- 1 1 IN IP4 192.0.2.1\nc=IN IP4 192.0.2.5\nm=audio 4000 RTP/AVP 0\n"
                                      << "192.0.2.5";
    QTest::newRow("IPv6 c= is not used: the origin's address")
        << o + "c=IN IP6 2001:db8::1\r\nm=audio 4000 RTP/AVP 0\r\n" << "192.0.2.1";
    QTest::newRow("no c= at all: the first IN IP4") << o + "m=audio 4000 RTP/AVP 0\r\n" << "192.0.2.1";
    QTest::newRow("empty c= address is not used") << o + "c=IN IP4 \r\nm=audio 4000 RTP/AVP 0\r\n" << "192.0.2.1";
    // With no body at all the result is empty, shown as "-".
    QTest::newRow("no body, no address") << QString() << "-";
  }
  void mediaAddress() {
    QFETCH(QString, body);
    QFETCH(QString, address);
    // The head has no Content-Length, so the SDP search does not rely on one.
    const QString message = "SIP/2.0 200 OK\r\nContent-Type: application/sdp\r\n\r\n" + body;
    QCOMPARE(Diagnostic::SdpConnectionAddress(message).value_or(QStringLiteral("-")), address);
  }

  // The answer's RTCP attributes of its first audio description.
  void mediaRtcp_data() {
    QTest::addColumn<QString>("body");
    // Each expected value reads "port address mux". "- - 0" means no a=rtcp attribute and no
    // a=rtcp-mux.
    QTest::addColumn<QString>("rtcp");  // "port address mux", "-" for what is absent
    const QString head = "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\n";
    QTest::newRow("none") << head + "m=audio 4000 RTP/AVP 0\r\n" << "- - 0";
    QTest::newRow("a=rtcp with its address and a=rtcp-mux")
        << head + "m=audio 4000 RTP/AVP 0\r\na=rtcp:4001 IN IP4 192.0.2.7\r\na=rtcp-mux\r\n" << "4001 192.0.2.7 1";
    QTest::newRow("a=rtcp with the port alone") << head + "m=audio 4000 RTP/AVP 0\r\na=rtcp:5111\r\n" << "5111 - 0";
    // The rtcp and mux attributes belong to the video description, so the audio one has neither.
    QTest::newRow("a video description's attributes are not ours")
        << head + "m=video 5000 RTP/AVP 31\r\na=rtcp:5001\r\na=rtcp-mux\r\nm=audio 4000 RTP/AVP 0\r\n" << "- - 0";
    // 70000 is beyond the 16-bit port range, so the whole attribute is dropped, address included.
    QTest::newRow("a port that is no port") << head + "m=audio 4000 RTP/AVP 0\r\na=rtcp:70000\r\n" << "- - 0";
    // The port is still taken, but an address holding a quote and angle brackets is rejected.
    QTest::newRow("an address that would break the description")
        << head + "m=audio 4000 RTP/AVP 0\r\na=rtcp:4001 IN IP4 1.2.3.4\"/><x\r\n" << "4001 - 0";
  }
  void mediaRtcp() {
    QFETCH(QString, body);
    QFETCH(QString, rtcp);
    const Diagnostic::SdpRtcp got =
        Diagnostic::SdpAudioRtcp(QString("SIP/2.0 200 OK\r\nContent-Type: application/sdp\r\n\r\n" + body));
    // The two-argument arg fills %1 and %2 in one pass; the next arg fills %3 with the mux flag as
    // 1 or 0.
    QCOMPARE(QStringLiteral("%1 %2 %3")
                 .arg(got.port.value_or(QStringLiteral("-")), got.address.value_or(QStringLiteral("-")))
                 .arg(got.mux ? 1 : 0),
             rtcp);
  }

  // The answer's audio formats in its order and the packet time it asks
  // for: what the call hands the media engine to choose its codec and packets.
  void mediaFormats_data() {
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("formats");  // blank-separated
    // A row without ptime expects 0, matching value_or(0) below.
    QTest::addColumn<int>("ptime");        // 0: none
    const QString o = "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.2\r\nt=0 0\r\n";
    QTest::newRow("PCMA first, media-level ptime")
        << o + "m=audio 4000 RTP/AVP 8 0 101\r\na=rtpmap:8 PCMA/8000\r\na=ptime:30\r\n" << "8 0 101" << 30;
    // The media-level ptime of 10 overrides the session-level 40.
    QTest::newRow("session-level ptime, the media's wins")
        << "v=0\r\na=ptime:40\r\nm=audio 4000 RTP/AVP 0\r\na=ptime:10\r\n" << "0" << 10;
    QTest::newRow("session-level ptime alone") << "v=0\r\na=ptime:40\r\nm=audio 4000 RTP/AVP 0\r\n" << "0" << 40;
    QTest::newRow("a video description's formats and ptime are not ours")
        << o + "m=video 5000 RTP/AVP 31\r\na=ptime:90\r\nm=audio 4000 RTP/AVP 18 8\r\n" << "18 8" << 0;
    // Only the first m=audio counts. The ptime of 30 follows the second audio line, so no ptime
    // applies to the first.
    QTest::newRow("only the first audio description")
        << o + "m=audio 4000 RTP/AVP 0\r\nm=audio 4002 RTP/AVP 8\r\na=ptime:30\r\n" << "0" << 0;
    // "x", 200 (beyond the 7-bit RTP payload type range) and -1 are dropped, leaving 8. "abc" is
    // no number, so there is no ptime.
    QTest::newRow("formats that are not payload types are left out")
        << o + "m=audio 4000 RTP/AVP x 200 -1 8\r\na=ptime:abc\r\n" << "8" << 0;
    QTest::newRow("line feeds alone") << "v=0\nm=audio 4000 RTP/AVP 0 8\na=ptime:20\n" << "0 8" << 20;
    // Without an audio line the list is empty and there is no ptime.
    QTest::newRow("no audio line") << o << "" << 0;
  }
  void mediaFormats() {
    QFETCH(QString, body);
    QFETCH(QString, formats);
    QFETCH(int, ptime);
    const Diagnostic::SdpAudio audio =
        Diagnostic::SdpAudioOf(QString("SIP/2.0 200 OK\r\nContent-Type: application/sdp\r\n\r\n" + body));
    QStringList listed;
    // Joining with blanks keeps the order the answer offered, which the expected string encodes.
    for (const int type : audio.payload_types) listed << QString::number(type);
    QCOMPARE(listed.join(u' '), formats);
    QCOMPARE(audio.ptime_ms.value_or(0), ptime);
  }

  // Every value needs both its opening and closing mark, or it is not extracted. The compact "m:"
  // form is not accepted here, although SipHeaderValues accepts it when asked for it (see
  // headerValues).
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
    // All three values must be absent in every row, not only the one the row breaks, so nothing
    // half-read leaks into another field.
    QVERIFY(!values.nonce);
    QVERIFY(!values.remote_tag);
    QVERIFY(!values.contact);
  }

  // Expected pairs are listed in key order, because std::map sorts its keys.
  void statistics_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("pairs");  // key, value, key, value ...
    // AUDIO_BYTES_RECEIVED sorts before AUDIO_BYTES_SENT, so the expected order is the reverse of
    // the text's.
    QTest::newRow("two lines, the last without line feed")
        << "AUDIO_BYTES_SENT: 160000\nAUDIO_BYTES_RECEIVED: 158400"
        << QStringList{"AUDIO_BYTES_RECEIVED", "158400", "AUDIO_BYTES_SENT", "160000"};
    QTest::newRow("trailing line feed") << "A: 1\n" << QStringList{"A", "1"};
    QTest::newRow("a key seen twice keeps its last value") << "A: 1\nA: 2\n" << QStringList{"A", "2"};
    // A last line without ": " becomes a key with an empty value.
    QTest::newRow("a rest without separator is a key without value") << "A: 1\nJITTER" << QStringList{"A", "1", "JITTER", ""};
    // Only the first ": " splits a line; the rest, separators included, is the value.
    QTest::newRow("the value runs to the line feed, separators included") << "A: b: c\n" << QStringList{"A", "b: c"};
    // Only the line feed ends a line, so the carriage return stays at the end of the value "1".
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

  // The default framing cuts at "SIP/2.0 " markers. A message runs from the buffer's start up to
  // the next marker after it, and what follows is kept. With only one marker the whole read is one
  // message. With no marker and nothing kept, the read is dropped.
  void framing() {
    SipReceiveBuffer buffer;
    // Two responses in one read: the first at once, the second waits for the next read.
    QCOMPARE(Feed(buffer, "SIP/2.0 100 Trying\r\n\r\nSIP/2.0 180 Ringing\r\n\r\n"),
             QByteArray("SIP/2.0 100 Trying\r\n\r\n"));
    // The kept 180 Ringing is 19 characters plus two line ends, which makes 23.
    QCOMPARE(buffer.KeptBytes(), size_t(23));
    // The kept 180 is handed out now, and the new 200 OK is kept in its place.
    QCOMPARE(Feed(buffer, "SIP/2.0 200 OK\r\n\r\n"), QByteArray("SIP/2.0 180 Ringing\r\n\r\n"));
    QCOMPARE(Feed(buffer, "SIP/2.0 200 OK\r\n\r\n"), QByteArray("SIP/2.0 200 OK\r\n\r\n"));
    // The second 200 OK, 14 characters plus four line-end bytes, stays kept for a later read.
    QCOMPARE(buffer.KeptBytes(), size_t(18));
    // The last kept message goes with a read that has no marker of its own.
    QCOMPARE(Feed(buffer, "tail"), QByteArray("SIP/2.0 200 OK\r\n\r\ntail"));
    // The "tail" read carries no marker, so it was appended to the kept message and nothing is
    // kept.
    QCOMPARE(buffer.KeptBytes(), size_t(0));
    // Without any marker the read is dropped.
    QCOMPARE(Feed(buffer, "BYE sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP x\r\n\r\n"), QByteArray("<none>"));
    // A zero byte ends what is looked at; what follows it is gone.
    QCOMPARE(Feed(buffer, QByteArray("SIP/2.0 100 Trying\r\n") + '\0' + QByteArray("SIP/2.0 180 Ringing\r\n")),
             QByteArray("SIP/2.0 100 Trying\r\n"));
    // Everything after the zero byte is gone, so nothing is kept either.
    QCOMPARE(buffer.KeptBytes(), size_t(0));
    // A zero byte at the start leaves nothing to look at, so there is no message.
    QCOMPARE(Feed(buffer, QByteArray(1, '\0') + QByteArray("SIP/2.0 200 OK")), QByteArray("<none>"));
    // Text before the first marker belongs to the message handled.
    QCOMPARE(Feed(buffer, "OPTIONS sip:a SIP/2.0\r\n\r\nSIP/2.0 200 OK\r\n"),
             QByteArray("OPTIONS sip:a SIP/2.0\r\n\r\nSIP/2.0 200 OK\r\n"));
  }

  // A stream cut anywhere: each read is fed, and every whole message taken out.
  void streamFraming_data() {
    // Stream framing reads a head up to its blank line plus Content-Length body bytes; the compact
    // "l" form counts too. Leading blank lines and requests are dropped, and a length that is no
    // number drops the rest of the read. A body larger than the buffer is skipped as it arrives.
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QList<QByteArray>>("messages");
    // Content-Length 5 covers exactly "v=0\r\n".
    const QByteArray ok_with_body = "SIP/2.0 200 OK\r\nContent-Length: 5\r\n\r\nv=0\r\n";
    const QByteArray trying = "SIP/2.0 100 Trying\r\nl: 0\r\n\r\n";
    QTest::newRow("head split, then body split") << QList<QByteArray>{"SIP/2.0 200 OK\r\nConte",
                                                                       "nt-Length: 5\r\n\r\nv=",
                                                                       "0\r\n"}
                                                 << QList<QByteArray>{ok_with_body};
    QTest::newRow("two in one read, third begun")
        << QList<QByteArray>{trying + ok_with_body + "SIP/2.0 18", "0 Ringing\r\ncontent-length:0 \r\n\r\n"}
        << QList<QByteArray>{trying, ok_with_body, "SIP/2.0 180 Ringing\r\ncontent-length:0 \r\n\r\n"};
    // The body is counted by length, so the 18-byte status line inside it does not start a new
    // message.
    QTest::newRow("body holding a status line")
        << QList<QByteArray>{"SIP/2.0 200 OK\r\nContent-Length: 18\r\n\r\nSIP/2.0 100 Trying"}
        << QList<QByteArray>{"SIP/2.0 200 OK\r\nContent-Length: 18\r\n\r\nSIP/2.0 100 Trying"};
    // The OPTIONS request and its two-byte body are dropped, and the line end after them is
    // skipped like the leading blank lines.
    QTest::newRow("keep-alive blank lines and a request dropped")
        << QList<QByteArray>{"\r\n\r\nOPTIONS sip:a SIP/2.0\r\nContent-Length: 2\r\n\r\nxx\r\n" + trying}
        << QList<QByteArray>{trying};
    QTest::newRow("no length: an empty body") << QList<QByteArray>{"SIP/2.0 100 Trying\r\n\r\n" + trying}
                                              << QList<QByteArray>{"SIP/2.0 100 Trying\r\n\r\n", trying};
    // The first read's Trying is lost along with the bad message; only the second read's copy is
    // taken.
    QTest::newRow("length not a number: the rest dropped")
        << QList<QByteArray>{"SIP/2.0 200 OK\r\nContent-Length: -1\r\n\r\n" + trying, trying}
        << QList<QByteArray>{trying};
    // The two 300000-byte reads are counted against the 600000-byte body and thrown away, so the
    // Trying that follows is found.
    QTest::newRow("body beyond the buffer skipped as it comes")
        << QList<QByteArray>{"SIP/2.0 200 OK\r\nContent-Length: 600000\r\n\r\n", QByteArray(300000, 'x'),
                             QByteArray(300000, 'y') + trying}
        << QList<QByteArray>{trying};
  }

  void streamFraming() {
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QList<QByteArray>, messages);
    SipReceiveBuffer buffer(SipReceiveBuffer::Framing::kStream);
    QList<QByteArray> taken;
    for (const QByteArray& read : reads) {
      // Every whole message was taken after the previous read, so committing nothing must yield
      // nothing.
      std::optional<QByteArray> message = buffer.Commit(0);  // nothing new: nothing whole yet
      QVERIFY(!message);
      QVERIFY(static_cast<size_t>(read.size()) <= buffer.FreeBytes());
      std::memcpy(buffer.FreeSpace(), read.constData(), static_cast<size_t>(read.size()));
      // One Commit hands out at most one message, so Commit(0) is repeated until no whole message
      // is left in the buffer.
      for (message = buffer.Commit(static_cast<size_t>(read.size())); message; message = buffer.Commit(0)) {
        taken << *message;
      }
    }
    QCOMPARE(taken, messages);
    // Every row ends on a message boundary, so nothing may stay kept.
    QCOMPARE(buffer.KeptBytes(), size_t(0));
  }

  // A head that never ends within the buffer is dropped, so reads go on.
  void streamHeadWithoutEnd() {
    // A full buffer of head bytes with no blank line yields no message. It is then emptied, so the
    // free space is back to the whole capacity.
    SipReceiveBuffer buffer(SipReceiveBuffer::Framing::kStream);
    const QByteArray endless(static_cast<qsizetype>(SipReceiveBuffer::kCapacity), 'h');
    std::memcpy(buffer.FreeSpace(), endless.constData(), SipReceiveBuffer::kCapacity);
    QVERIFY(!buffer.Commit(SipReceiveBuffer::kCapacity));
    QCOMPARE(buffer.FreeBytes(), SipReceiveBuffer::kCapacity);
  }

  // This uses the default framing, where message ends come from "SIP/2.0 " markers.
  void framingOfAFullBuffer() {
    SipReceiveBuffer buffer;
    // A read that fills the whole buffer has no terminating zero byte: the
    // message ends with the read, not past it.
    QByteArray full(static_cast<qsizetype>(SipReceiveBuffer::kCapacity), 'a');
    full.replace(0, 8, "SIP/2.0 ");
    // Equal sizes show the message stops at the end of the read and takes no byte past it.
    QCOMPARE(Feed(buffer, full).size(), full.size());

    // The most the buffer can keep still leaves room for the next read.
    QByteArray nearly_all(static_cast<qsizetype>(SipReceiveBuffer::kCapacity), 'b');
    nearly_all.replace(0, 9, "SIP/2.0 x");
    // A second marker right after the first 9 bytes makes "SIP/2.0 x" the message and keeps the
    // other kCapacity - 9 bytes.
    nearly_all.replace(9, 8, "SIP/2.0 ");
    QCOMPARE(Feed(buffer, nearly_all), QByteArray("SIP/2.0 x"));
    QCOMPARE(buffer.KeptBytes(), SipReceiveBuffer::kCapacity - 9);
    // The kept part leaves exactly the 9 bytes the first message freed, enough for the next 9-byte
    // read.
    QCOMPARE(buffer.FreeBytes(), size_t(9));
    // The 9-byte read starts with a marker, so the kept kCapacity - 9 bytes come out and the new 9
    // bytes are kept.
    QCOMPARE(Feed(buffer, "SIP/2.0 1").size(), qsizetype(SipReceiveBuffer::kCapacity - 9));
    QCOMPARE(buffer.KeptBytes(), size_t(9));
  }

  // One dialog as the call builds it: challenged INVITE, answer, 200 OK, BYE.
  void dialogRequests() {
    std::srand(20240305);
    // Here true gives UDP, as the Via shows, whereas false gives TCP in the next test. The
    // expected CSeq values show 41 is one below the first INVITE's CSeq.
    SipDialog dialog(QStringLiteral("echotest@127.0.0.1"), QStringLiteral("echotest_in@127.0.0.1"),
                     QStringLiteral("Vex7Onid"), true, 41);
    // This address and port appear in the Via sent-by and the Contact of every request below.
    dialog.SetLocalEnd(QStringLiteral("127.0.0.1"), 40312);

    // BeginInvite comes before each ComposeInvite. In this trace it moves the CSeq to 42, then 43
    // and 44, and gives a new branch.
    dialog.BeginInvite();
    const QString invite = dialog.ComposeInvite(false, QString());
    const QString sdp = QStringLiteral(
        "v=0\r\no=- 12973677497139430 1 IN IP4 127.0.0.1\r\ns=Probenix\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=audio 52176 RTP/AVP 0 8 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
        "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-16,32-49,64-89\r\na=sendrecv\r\n");
    const QString first_branch = dialog.branch();
    // The random parts are checked only for shape: the z9hG4bK cookie plus 35 characters, and 32
    // characters each for Call-ID and tag. Their values are read back from the dialog in the
    // expected text.
    QVERIFY(QRegularExpression(QStringLiteral("^z9hG4bK[a-z0-9]{35}$")).match(first_branch).hasMatch());
    QVERIFY(QRegularExpression(QStringLiteral("^[a-z0-9]{32}$")).match(dialog.callId()).hasMatch());
    QVERIFY(QRegularExpression(QStringLiteral("^[a-z0-9]{32}$")).match(dialog.localTag()).hasMatch());
    // The Contact names our own address and port, where the far end's requests must come.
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

    // ACK of the 401: the INVITE's branch, Request-URI and CSeq, the 401's tag.
    QString detail;
    // false marks a 401 rather than a 407, as the challenges rows show. kAnswer means credentials
    // will go into the next INVITE.
    QCOMPARE(dialog.TakeChallenge(kChallenge, false, &detail), SipDialog::ChallengeOutcome::kAnswer);
    // The failure ACK takes its To tag from the response it is given.
    QCOMPARE(dialog.BuildFailureAck(kChallenge),
             QStringLiteral("ACK sip:echotest_in@127.0.0.1 SIP/2.0\r\n"
                            "Via: SIP/2.0/UDP 127.0.0.1:40312;rport;branch=") + first_branch +
                 QStringLiteral("\r\nMax-Forwards: 70\r\n"
                                "From: \"echotest\" <sip:echotest@127.0.0.1>;tag=") + dialog.localTag() +
                 QStringLiteral("\r\nTo: <sip:echotest_in@127.0.0.1>;tag=remote401\r\n"
                                "Call-ID: ") + dialog.callId() +
                 QStringLiteral("\r\nCSeq: 42 ACK\r\nContent-Length: 0\r\n\r\n"));

    // The answer: next CSeq, new branch, digest over the Request-URI with qop
    // auth from the "auth,auth-int" list, a fresh cnonce each time and the
    // nonce count going up while the nonce stays.
    QString cnonces[2];
    // Two answers to the same nonce: CSeq 43 and 44, nc 00000001 and then 00000002.
    for (int round = 0; round < 2; ++round) {
      dialog.BeginInvite();
      const QString answer = dialog.ComposeInvite(false, QString());
      QVERIFY(dialog.branch() != first_branch);
      QVERIFY(answer.contains(QStringLiteral("\r\nCSeq: %1 INVITE\r\n").arg(43 + round)));
      const QRegularExpressionMatch cnonce =
          QRegularExpression(QStringLiteral("cnonce=\"([^\"]+)\"")).match(answer);
      QVERIFY(cnonce.hasMatch());
      cnonces[round] = cnonce.captured(1);
      const QString nc = QStringLiteral("0000000%1").arg(round + 1);
      // The expected credentials come from the same digest helpers, so this checks what the dialog
      // feeds them: the Request-URI as uri, "auth" chosen as qop, the cnonce it sent and the
      // counting nc.
      const DigestInput digest{QStringLiteral("echotest@127.0.0.1"), QStringLiteral("127.0.0.1"),
                               QStringLiteral("Vex7Onid"), QStringLiteral("INVITE"),
                               QStringLiteral("sip:echotest_in@127.0.0.1"), QStringLiteral("n1"), nc, cnonces[round],
                               QStringLiteral("auth"), QStringLiteral("MD5")};
      // The credentials sit between Content-Type and Content-Length. false selects Authorization
      // over Proxy-Authorization, and o1 is the opaque echoed from the challenge.
      QVERIFY2(answer.contains(QStringLiteral("\r\nContent-Type: application/sdp\r\n") +
                               CredentialsHeader(false, digest, DigestResponse(digest), QStringLiteral("o1")) +
                               QStringLiteral("Content-Length: ")),
               qPrintable(answer));
    }
    QVERIFY(cnonces[0] != cnonces[1]);

    // ACK of the 200 OK: a new branch, the 200's tag, the Contact as target,
    // the Record-Route reversed as Route, made once for retransmissions.
    QCOMPARE(dialog.TakeAcceptance(kAccepted), std::nullopt);
    const QString answer_branch = dialog.branch();
    // The 2xx ACK gets a branch of its own and CSeq 44, the last INVITE's number.
    const QString ack200 = dialog.BuildAck();
    QVERIFY(dialog.branch() != answer_branch);
    const QString routes = QStringLiteral("Route: <sip:10.0.0.1;lr>\r\nRoute: <sip:edge.example:5070;lr;ftag=x>\r\n"
                                          "Route: <sip:10.0.0.9;lr>\r\n");
    QCOMPARE(ack200,
             QStringLiteral("ACK sip:echotest_in@127.0.0.1:5062;transport=tcp SIP/2.0\r\n"
                            "Via: SIP/2.0/UDP 127.0.0.1:40312;rport;branch=") + dialog.branch() +
                 QStringLiteral("\r\nMax-Forwards: 70\r\n") + routes +
                 QStringLiteral("From: \"echotest\" <sip:echotest@127.0.0.1>;tag=") + dialog.localTag() +
                 QStringLiteral("\r\nTo: <sip:echotest_in@127.0.0.1>;tag=remote200\r\n"
                                "Call-ID: ") + dialog.callId() +
                 QStringLiteral("\r\nCSeq: 44 ACK\r\nContent-Length: 0\r\n\r\n"));
    // A second call returns the identical text, branch included, so a retransmitted 200 gets the
    // same ACK.
    QCOMPARE(dialog.BuildAck(), ack200);
    QCOMPARE(dialog.farAddress(), QStringLiteral("127.0.0.3"));  // the answer's c=, not its o=
    QCOMPARE(dialog.farPort(), QStringLiteral("40002"));
    QCOMPARE(dialog.farMedia().payload_types, std::vector<int>{0});
    // The next hop is the first route. Its URI has no port, so 5060, the default SIP port, is
    // used.
    QCOMPARE(dialog.NextHop().host, QStringLiteral("10.0.0.1"));
    QCOMPARE(dialog.NextHop().port, uint16_t(5060));

    // BYE: next CSeq, branch before rport, Route, User-Agent, To before From.
    const QString bye = dialog.BuildBye();
    // CSeq 45 follows the ACK's 44. Unlike the INVITE and ACK, the BYE's Via puts branch before
    // rport.
    QCOMPARE(bye, QStringLiteral("BYE sip:echotest_in@127.0.0.1:5062;transport=tcp SIP/2.0\r\n"
                                 "Via: SIP/2.0/UDP 127.0.0.1:40312;branch=") + dialog.branch() +
                      QStringLiteral(";rport\r\nMax-Forwards: 70\r\n") + routes +
                      QStringLiteral("User-Agent: Probenix\r\n"
                                     "To: <sip:echotest_in@127.0.0.1>;tag=remote200\r\n"
                                     "From: \"echotest\" <sip:echotest@127.0.0.1>;tag=") + dialog.localTag() +
                      QStringLiteral("\r\nCall-ID: ") + dialog.callId() +
                      QStringLiteral("\r\nCSeq: 45 BYE\r\nContent-Length: 0\r\n\r\n"));
  }

  // Over TCP the Contact asks for TCP; a strict first route becomes the
  // Request-URI and the remote target the last Route (RFC 3261 12.2.1.1); a
  // CANCEL names the INVITE's branch and CSeq number.
  void tcpContactStrictRouteAndCancel() {
    // false selects TCP, and 7 makes the INVITE's CSeq 8.
    SipDialog dialog(QStringLiteral("echotest@example.net"), QStringLiteral("echotest_in@example.net"), QString(),
                     false, 7);
    dialog.SetLocalEnd(QStringLiteral("192.0.2.5"), 5099);
    dialog.BeginInvite();
    QVERIFY(dialog.ComposeInvite(false, QString())
                .contains(QStringLiteral("\r\nContact: \"echotest\" <sip:echotest@192.0.2.5:5099;transport=tcp>\r\n")));
    // The CANCEL reuses the INVITE's branch and its CSeq number 8 with the method CANCEL.
    const QString cancel = dialog.BuildCancel();
    QVERIFY(cancel.startsWith(QStringLiteral("CANCEL sip:echotest_in@example.net SIP/2.0\r\nVia: SIP/2.0/TCP "
                                             "192.0.2.5:5099;rport;branch=") + dialog.branch() + u'\r'));
    QVERIFY(cancel.contains(QStringLiteral("\r\nCSeq: 8 CANCEL\r\n")));
    // A Record-Route without lr is a strict route. The Contact here is the compact "m:" form
    // without brackets, which is accepted.
    QCOMPARE(dialog.TakeAcceptance(QStringLiteral("SIP/2.0 200 OK\r\nRecord-Route: <sip:strict.example:5080>\r\n"
                                                  "To: <sip:e>;tag=t\r\nm: sip:echo@198.51.100.7:5062\r\n\r\n")),
             std::nullopt);
    QCOMPARE(dialog.remoteTarget(), QStringLiteral("sip:echo@198.51.100.7:5062"));
    // With a strict first route, that route's URI becomes the Request-URI.
    QVERIFY(dialog.BuildBye().startsWith(
        QStringLiteral("BYE sip:strict.example:5080 SIP/2.0\r\nVia: SIP/2.0/TCP 192.0.2.5:5099;branch=")));
    // The remote target moves into the last Route; with one route it is the only Route header.
    QVERIFY(dialog.BuildAck().contains(QStringLiteral("\r\nRoute: <sip:echo@198.51.100.7:5062>\r\nFrom: ")));
    QCOMPARE(dialog.NextHop().host, QStringLiteral("strict.example"));
    QCOMPARE(dialog.NextHop().port, uint16_t(5080));
  }

  // A 2xx whose dialog cannot be followed: nothing of it is taken, and the
  // reason names what was wrong.
  void acceptanceThatCannotBeFollowed_data() {
    QTest::addColumn<QString>("headers");
    QTest::addColumn<QString>("reason");
    QString fifty;
    // 50 entries, well over the limit of 16 that the expected reason names.
    for (int i = 0; i < 50; ++i) fifty += QStringLiteral("Record-Route: <sip:10.0.%1.1;lr>\r\n").arg(i);
    QTest::newRow("no Contact") << QString() << "the 2xx has no Contact";
    QTest::newRow("Contact not a sip URI") << "Contact: <tel:+4930123>\r\n" << "Contact of the 2xx cannot be read";
    QTest::newRow("Contact without closing bracket") << "Contact: <sip:a@b\r\n" << "Contact of the 2xx cannot be read";
    // 70000 is beyond the highest port, 65535.
    QTest::newRow("Contact with a port out of range") << "Contact: <sip:a@b:70000>\r\n"
                                                      << "Contact of the 2xx cannot be read";
    QTest::newRow("Contact host with a quote") << "Contact: <sip:a@b\"c>\r\n" << "Contact of the 2xx cannot be read";
    QTest::newRow("Record-Route without brackets") << "Contact: <sip:a@b>\r\nRecord-Route: sip:edge;lr\r\n"
                                                   << "a Record-Route of the 2xx cannot be read";
    QTest::newRow("Record-Route of garbage") << "Contact: <sip:a@b>\r\nRecord-Route: <sip:>\r\n"
                                             << "a Record-Route of the 2xx cannot be read";
    // The route list is refused when it is too long, not cut short.
    QTest::newRow("route set of 50 entries") << "Contact: <sip:a@b>\r\n" + fifty
                                             << "more than 16 Record-Route entries";
  }
  void acceptanceThatCannotBeFollowed() {
    QFETCH(QString, headers);
    QFETCH(QString, reason);
    SipDialog dialog(QStringLiteral("echotest@127.0.0.1"), QStringLiteral("echotest_in@127.0.0.1"), QString(), false, 0);
    dialog.SetLocalEnd(QStringLiteral("127.0.0.1"), 40312);
    dialog.BeginInvite();
    // Every row has the To tag "r", so only the row's headers decide the outcome. The final "\r\n"
    // ends the head.
    const std::optional<QString> error =
        dialog.TakeAcceptance(QStringLiteral("SIP/2.0 200 OK\r\nTo: <sip:echotest_in@127.0.0.1>;tag=r\r\n") + headers +
                              QStringLiteral("\r\n"));
    QVERIFY(error.has_value());
    QVERIFY2(error->contains(reason), qPrintable(*error));
    // A refused 2xx leaves no trace: no dialog, no route set, no remote target.
    QVERIFY(!dialog.Established());
    QVERIFY(dialog.routeSet().empty());
    QVERIFY(dialog.remoteTarget().isEmpty());
  }

  // Which challenges are answered and how: a challenge without qop, one of
  // another kind than the status asks for, stale nonces, unknown algorithms.
  void challenges_data() {
    QTest::addColumn<bool>("proxy");
    QTest::addColumn<QString>("fields");
    QTest::addColumn<SipDialog::ChallengeOutcome>("outcome");
    // For kMissing and kUnknownAlgorithm this column is text expected in the detail; otherwise it
    // is text expected in the next INVITE.
    QTest::addColumn<QString>("header");  // what the next INVITE carries, or the reason
    // Without qop nothing random enters the digest, so the whole header, response value included,
    // can be written out in full.
    QTest::newRow("no qop: RFC 2069 form, no qop, nc, cnonce or opaque")
        << false << "WWW-Authenticate: Digest realm=\"127.0.0.1\", nonce=\"5f2b8c0e1d9a4b7c\"\r\n"
        << SipDialog::ChallengeOutcome::kAnswer
        << "Authorization: Digest username=\"echotest@127.0.0.1\", realm=\"127.0.0.1\", nonce=\"5f2b8c0e1d9a4b7c\", "
           "uri=\"sip:echotest_in@127.0.0.1\", algorithm=MD5, response=\"d12a51b9d68cbfc22ce6c75ee3e812de\"\r\n";
    QTest::newRow("407 answered with Proxy-Authorization")
        << true << "Proxy-Authenticate: Digest realm=\"edge\", nonce=\"p\", qop=\"auth\"\r\n"
        << SipDialog::ChallengeOutcome::kAnswer << "Proxy-Authorization: Digest username=\"echotest@127.0.0.1\", realm=\"edge\"";
    QTest::newRow("SHA-256 offered alone")
        << true << "Proxy-Authenticate: Digest realm=\"edge\", nonce=\"p\", qop=\"auth\", algorithm=SHA-256\r\n"
        << SipDialog::ChallengeOutcome::kAnswer << "qop=auth, algorithm=SHA-256, nc=00000001";
    // SHA-512-256 is not known to the call, so the second, MD5, challenge is answered with its
    // nonce "b".
    QTest::newRow("the first algorithm the call knows is taken")
        << false << "WWW-Authenticate: Digest realm=\"r\", nonce=\"a\", algorithm=SHA-512-256\r\n"
                    "WWW-Authenticate: Digest realm=\"r\", nonce=\"b\", algorithm=MD5\r\n"
        << SipDialog::ChallengeOutcome::kAnswer << "nonce=\"b\"";
    // A 407 needs Proxy-Authenticate; a WWW-Authenticate alone gives kMissing.
    QTest::newRow("407 without Proxy-Authenticate")
        << true << "WWW-Authenticate: Digest realm=\"r\", nonce=\"a\"\r\n" << SipDialog::ChallengeOutcome::kMissing
        << "no Digest challenge in Proxy-Authenticate";
    QTest::newRow("Basic only") << false << "WWW-Authenticate: Basic realm=\"r\"\r\n"
                                << SipDialog::ChallengeOutcome::kMissing << "no Digest challenge in WWW-Authenticate";
    QTest::newRow("unknown algorithm") << false << "WWW-Authenticate: Digest realm=\"r\", nonce=\"a\", algorithm=AKAv1-MD5\r\n"
                                       << SipDialog::ChallengeOutcome::kUnknownAlgorithm << "AKAv1-MD5";
    // A stale challenge is reported as kStale, yet the next INVITE still answers it with the nonce
    // it brings.
    QTest::newRow("stale nonce") << false << "WWW-Authenticate: Digest realm=\"r\", nonce=\"a\", stale=true\r\n"
                                 << SipDialog::ChallengeOutcome::kStale << "nonce=\"a\"";
  }
  void challenges() {
    QFETCH(bool, proxy);
    QFETCH(QString, fields);
    QFETCH(SipDialog::ChallengeOutcome, outcome);
    QFETCH(QString, header);
    SipDialog dialog(QStringLiteral("echotest@127.0.0.1"), QStringLiteral("echotest_in@127.0.0.1"),
                     QStringLiteral("Vex7Onid"), false, 0);
    dialog.SetLocalEnd(QStringLiteral("127.0.0.1"), 40312);
    dialog.BeginInvite();
    QString detail;
    const QString status = proxy ? QStringLiteral("SIP/2.0 407 Proxy Authentication Required\r\n")
                                 : QStringLiteral("SIP/2.0 401 Unauthorized\r\n");
    // The proxy flag both picks the status line and tells TakeChallenge which header kind to read.
    QCOMPARE(dialog.TakeChallenge(status + fields + QStringLiteral("\r\n"), proxy, &detail), outcome);
    dialog.BeginInvite();
    const QString invite = dialog.ComposeInvite(false, QString());
    // When the challenge cannot be answered, no credentials of either kind may go out.
    if (outcome == SipDialog::ChallengeOutcome::kMissing || outcome == SipDialog::ChallengeOutcome::kUnknownAlgorithm) {
      QVERIFY2(detail.contains(header), qPrintable(detail));
      QVERIFY(!invite.contains(QStringLiteral("Authorization")));
    } else {
      QVERIFY2(invite.contains(header), qPrintable(invite));
    }
  }

  // A 401 and a 407 in one response (a proxy and the far end both ask) are
  // answered together; a later challenge of the same realm replaces its
  // credentials and restarts the nonce count.
  void bothChallengesAnsweredTogether() {
    SipDialog dialog(QStringLiteral("echotest@127.0.0.1"), QStringLiteral("echotest_in@127.0.0.1"),
                     QStringLiteral("Vex7Onid"), false, 0);
    dialog.SetLocalEnd(QStringLiteral("127.0.0.1"), 40312);
    dialog.BeginInvite();
    QString detail;
    const QString both = QStringLiteral(
        "SIP/2.0 407 Proxy Authentication Required\r\n"
        "Proxy-Authenticate: Digest realm=\"edge\", nonce=\"p1\", qop=\"auth\", opaque=\"op\"\r\n"
        "WWW-Authenticate: Digest realm=\"far\", nonce=\"w1\", qop=\"auth\"\r\n\r\n");
    // With false only the WWW-Authenticate (realm far) is taken; the next call with true takes the
    // Proxy-Authenticate (realm edge) from the same response.
    QCOMPARE(dialog.TakeChallenge(both, false, &detail), SipDialog::ChallengeOutcome::kAnswer);
    QCOMPARE(dialog.TakeChallenge(both, true, &detail), SipDialog::ChallengeOutcome::kAnswer);
    dialog.BeginInvite();
    QString invite = dialog.ComposeInvite(false, QString());
    QVERIFY(invite.contains(QStringLiteral("\r\nAuthorization: Digest username=\"echotest@127.0.0.1\", realm=\"far\", nonce=\"w1\"")));
    QVERIFY(invite.contains(QStringLiteral("\r\nProxy-Authorization: Digest username=\"echotest@127.0.0.1\", realm=\"edge\", nonce=\"p1\"")));
    QVERIFY(invite.contains(QStringLiteral("response=\"")));
    // The opaque comes from the Proxy-Authenticate alone; the far end's challenge has none.
    QVERIFY(invite.contains(QStringLiteral(", opaque=\"op\"\r\n")));
    // The stale 407 for realm edge replaces nonce p1 with p2, leaving the far end's credentials as
    // they are.
    QCOMPARE(dialog.TakeChallenge(QStringLiteral("SIP/2.0 407 x\r\nProxy-Authenticate: Digest realm=\"edge\", "
                                                 "nonce=\"p2\", qop=\"auth\", stale=true\r\n\r\n"),
                                  true, &detail),
             SipDialog::ChallengeOutcome::kStale);
    dialog.BeginInvite();
    invite = dialog.ComposeInvite(false, QString());
    QVERIFY(invite.contains(QStringLiteral("realm=\"edge\", nonce=\"p2\"")));
    // The nonce count runs per nonce: p2 restarts at 1, while w1, now used a second time, is at 2.
    QCOMPARE(invite.count(QStringLiteral("nc=00000001")), 1);  // the new nonce's first use
    QCOMPARE(invite.count(QStringLiteral("nc=00000002")), 1);  // the far end's nonce, used again
    QVERIFY(!invite.contains(QStringLiteral("nonce=\"p1\"")));
  }

  void headerValues() {
    const QString message = QStringLiteral(
        "SIP/2.0 200 OK\r\ncontact : <sip:a@b;transport=tcp>;expires=5, \"x, y\" <sip:c@d>\r\n"
        "m: sip:e@f;lr\r\nCSeq:  12   INVITE\r\n\r\nContact: <sip:body@x>\r\n");
    // Names match without regard to case, a blank before the colon is allowed, and "m" is accepted
    // as the compact form. The Contact after the blank line is in the body and is not found, so
    // there are 2.
    const QStringList contacts = Diagnostic::SipHeaderValues(message, u"Contact", u"m");
    QCOMPARE(contacts.size(), 2);
    // Commas inside a quoted display name do not split the list.
    QCOMPARE(Diagnostic::SplitHeaderList(contacts[0]),
             QStringList({QStringLiteral("<sip:a@b;transport=tcp>;expires=5"), QStringLiteral("\"x, y\" <sip:c@d>")}));
    // In an addr-spec the parameters are the header's, not the URI's.
    const std::optional<Diagnostic::SipUri> bare = Diagnostic::ParseSipAddress(contacts[1]);
    QVERIFY(bare.has_value());
    // In a bare addr-spec ";lr" is a header parameter, so it is neither in the URI nor marks a
    // loose route.
    QCOMPARE(bare->uri, QStringLiteral("sip:e@f"));
    QVERIFY(!bare->loose_route);
    // Scheme and parameter names match without regard to case, "lr=on" still marks a loose route,
    // and the display name is skipped.
    const std::optional<Diagnostic::SipUri> named = Diagnostic::ParseSipAddress(u"\"E\" <SIP:edge-1.example:5070;LR=on>");
    QVERIFY(named.has_value());
    QCOMPARE(named->host, QStringLiteral("edge-1.example"));
    QCOMPARE(named->port, uint16_t(5070));
    QVERIFY(named->loose_route);
    // Extra blanks around the CSeq number and method are tolerated.
    QCOMPARE(Diagnostic::ParseCSeq(message)->number, 12);
    QCOMPARE(Diagnostic::ParseCSeq(message)->method, QStringLiteral("INVITE"));
    QCOMPARE(Diagnostic::SipStatusCode(message), std::optional<int>(200));
    QCOMPARE(Diagnostic::SipStatusCode(QStringLiteral("BYE sip:a SIP/2.0\r\n")), std::nullopt);
    // A request line has no status code, and a four-digit code is rejected, just as classify does.
    QCOMPARE(Diagnostic::SipStatusCode(QStringLiteral("SIP/2.0 2000 OK\r\n")), std::nullopt);
  }
};

// Runs the slots with a QCoreApplication and no GUI, matching the other SIP tests.
QTEST_GUILESS_MAIN(MessageTest)
#include "message_test.moc"
