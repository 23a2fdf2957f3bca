// The comparison of the INVITE the call sent with the server's account of
// what arrived, and where the server saw this end. The real rewriting router
// is in tests/sip/alg_lab_test.cpp; here are the accounts a real server does
// not give: cut short, oversized, not UTF-8, naming addresses never sent, of
// another request.
#include "sip/sip_path.h"

#include <QTest>

namespace {

using Diagnostic::CompareWithMirror;
using Diagnostic::SipPathFindings;
using namespace Qt::StringLiterals;

// kLocal and kLocalPort are handed to CompareWithMirror as the address this end sent from; they
// match the Via and Contact in SentInvite, so an account that repeats them unchanged shows no NAT.
constexpr char16_t kLocal[] = u"10.0.0.2";
constexpr uint16_t kLocalPort = 40000;
// The branch ties the account's Via to the sent Via: an account whose Via carries another branch,
// or is cut before it, is set aside as not about this INVITE.
const QString kBranch = QStringLiteral("z9hG4bKa1b2c3");

// The INVITE as the call sends it from 10.0.0.2:40000.
QString SentInvite() {
  return QStringLiteral(
             "INVITE sip:echotest_in@192.0.2.10 SIP/2.0\r\n"
             "Via: SIP/2.0/UDP 10.0.0.2:40000;rport;branch=%1\r\n"
             "From: \"echotest\" <sip:echotest@192.0.2.10>;tag=1\r\n"
             "To: <sip:echotest_in@192.0.2.10>\r\n"
             "Contact: \"echotest\" <sip:echotest@10.0.0.2:40000>\r\n"
             "Call-ID: c1\r\nCSeq: 2 INVITE\r\nContent-Type: application/sdp\r\n\r\n"
             "v=0\r\no=- 12973677497139430 1 IN IP4 10.0.0.2\r\ns=Probenix\r\nc=IN IP4 10.0.0.2\r\nt=0 0\r\n"
             "m=audio 52176 RTP/AVP 0 8 101\r\n")
      .arg(kBranch);
}

// The account our server gives of an INVITE that arrived from `source` with these values.
struct Account {
  // The defaults repeat SentInvite field for field, so Mirror({}) is the account of an INVITE that
  // arrived exactly as sent.
  QString source = QStringLiteral("10.0.0.2:40000");
  QString request = QStringLiteral("INVITE sip:echotest_in@192.0.2.10 SIP/2.0");
  QString via = QStringLiteral("SIP/2.0/UDP 10.0.0.2:40000;rport;branch=z9hG4bKa1b2c3");
  QString contact = QStringLiteral("\"echotest\" <sip:echotest@10.0.0.2:40000>");
  QString sdp_o = QStringLiteral("- 12973677497139430 1 IN IP4 10.0.0.2");
  QString sdp_c = QStringLiteral("IN IP4 10.0.0.2");
  QString sdp_m = QStringLiteral("audio 52176 RTP/AVP 0 8 101");
};

// Each field becomes one "Revizerar-Received: key value" line in a fixed order. The test is
// isNull, not isEmpty, so a field set to QString() is left out entirely, as in the no_source row.
QString Mirror(const Account& account) {
  QString lines;
  const auto add = [&lines](const char* key, const QString& value) {
    if (!value.isNull()) lines += QStringLiteral("Revizerar-Received: %1 %2\r\n").arg(QLatin1String(key), value);
  };
  add("source", account.source);
  add("request", account.request);
  add("via", account.via);
  add("contact", account.contact);
  add("sdp-o", account.sdp_o);
  add("sdp-c", account.sdp_c);
  add("sdp-m", account.sdp_m);
  return lines;
}

// A 2xx whose Via is `via` (as the server copied it, perhaps with received
// and rport) and whose head carries `extra`.
QString Ok(const QString& extra, const QString& via = QString()) {
  // An empty via falls back to the sent Via with kBranch and no received or rport value. extra is
  // placed between Contact and Content-Length, so the mirror lines sit in the response head.
  return QStringLiteral("SIP/2.0 200 OK\r\nVia: %1\r\nTo: <sip:echotest_in@192.0.2.10>;tag=x\r\n"
                        "Contact: <sip:echotest_in@192.0.2.10:5060>\r\n%2Content-Length: 0\r\n\r\n")
      .arg(via.isEmpty() ? QStringLiteral("SIP/2.0/UDP 10.0.0.2:40000;rport;branch=") + kBranch : via, extra);
}

// The account of a router that rewrote the INVITE to its outside address 203.0.113.7.
Account Rewritten() {
  Account account;
  account.source = QStringLiteral("203.0.113.7:1024");
  account.via = QStringLiteral("SIP/2.0/UDP 203.0.113.7:1024;rport;branch=z9hG4bKa1b2c3");
  account.contact = QStringLiteral("\"echotest\" <sip:echotest@203.0.113.7:1024>");
  account.sdp_o = QStringLiteral("- 12973677497139430 1 IN IP4 203.0.113.7");
  account.sdp_c = QStringLiteral("IN IP4 203.0.113.7");
  account.sdp_m = QStringLiteral("audio 61000 RTP/AVP 0 8 101");
  return account;
}

}  // namespace

// Data-driven test: accounts_data builds one row per kind of account, and accounts runs
// CompareWithMirror on each row and checks all five findings.
class PathTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void accounts_data();
  void accounts();
};

void PathTest::accounts_data() {
  QTest::addColumn<QString>("response");
  QTest::addColumn<QString>("seenAs");
  QTest::addColumn<bool>("nat");
  QTest::addColumn<bool>("mirrored");
  // QCOMPARE on a QStringList needs the same order, so each row gives the changes in the order
  // Via, Contact, SDP c=, SDP o=, SDP m=.
  QTest::addColumn<QStringList>("rewritten");
  QTest::addColumn<QString>("ignored");  // start of the reason; empty: none

  const QStringList none;
  QTest::newRow("arrived as sent from the local end: nothing to say")
      << Ok(Mirror({})) << u"10.0.0.2:40000"_s << false << true << none << QString();
  Account natted;
  natted.source = QStringLiteral("203.0.113.7:40001");
  QTest::newRow("behind NAT without rewriting: NAT recorded, no rewrite")
      << Ok(Mirror(natted)) << u"203.0.113.7:40001"_s << true << true << none << QString();
  // The expected list puts c= before o=, although Mirror writes sdp-o before sdp-c.
  QTest::newRow("rewritten to the router's outside address: every field named")
      << Ok(Mirror(Rewritten())) << u"203.0.113.7:1024"_s << true << true
      << QStringList{u"Via 10.0.0.2:40000 → 203.0.113.7:1024"_s, u"Contact 10.0.0.2:40000 → 203.0.113.7:1024"_s,
                     u"SDP c= 10.0.0.2 → 203.0.113.7"_s, u"SDP o= 10.0.0.2 → 203.0.113.7"_s,
                     u"SDP m= 52176 → 61000"_s}
      << QString();
  // Only the request line's host changes, so it is the single entry in the rewritten list.
  Account request = natted;
  request.request = QStringLiteral("INVITE sip:echotest_in@198.51.100.1 SIP/2.0");
  QTest::newRow("a request line that arrived whole and changed")
      << Ok(Mirror(request)) << u"203.0.113.7:40001"_s << true << true
      << QStringList{u"Request-Line INVITE sip:echotest_in@192.0.2.10 SIP/2.0 → INVITE sip:echotest_in@198.51.100.1 SIP/2.0"_s}
      << QString();

  // A far end that gives no account (SIPp, a provider's server): NAT from
  // the Via alone, nothing claimed about rewriting.
  QTest::newRow("no account, Via with received and rport: NAT from the Via")
      << Ok(QString(), u"SIP/2.0/UDP 10.0.0.2:40000;rport=40001;received=203.0.113.7;branch="_s + kBranch)
      << u"203.0.113.7:40001"_s << true << false << none << QString();
  QTest::newRow("no account, Via with rport only: the same address, another port")
      << Ok(QString(), u"SIP/2.0/UDP 10.0.0.2:40000;rport=1030;branch="_s + kBranch) << u"10.0.0.2:1030"_s
      << true << false << none << QString();
  // A bare rport flag with no value and no received gives no address, so seen_as stays empty and
  // NAT false.
  QTest::newRow("no account, plain Via: nothing known") << Ok(QString()) << QString() << false << false << none
                                                        << QString();

  // Accounts that are no evidence.
  Account other = Rewritten();
  other.via = QStringLiteral("SIP/2.0/UDP 203.0.113.7:1024;rport;branch=z9hG4bKother");
  QTest::newRow("an account of another request (a proxy's Via): set aside")
      << Ok(Mirror(other)) << u"203.0.113.7:1024"_s << true << false << none << u"its Via is not the one"_s;
  Account never_sent = Rewritten();
  never_sent.contact = QStringLiteral("<sip:echotest@198.51.100.99:1024>");
  QTest::newRow("an account naming an address the packet did not come from: set aside")
      << Ok(Mirror(never_sent)) << u"203.0.113.7:1024"_s << true << false << none
      << u"Contact 198.51.100.99:1024 is not where the request came from"_s;
  Account truncated = Rewritten();
  truncated.via = QStringLiteral("SIP/2.0/UDP 203.0.113.7:1024;rport;bra");
  QTest::newRow("an account cut short before the branch: set aside")
      << Ok(Mirror(truncated)) << u"203.0.113.7:1024"_s << true << false << none << u"its Via is not the one"_s;
  Account cut_port = natted;
  // Port 400 matches neither 40000 as sent nor 40001 as seen, so it is treated as cut rather than
  // as a rewrite.
  cut_port.contact = QStringLiteral("sip:echotest@10.0.0.2:400");
  QTest::newRow("a Contact cut inside its port: set aside, not a rewrite")
      << Ok(Mirror(cut_port)) << u"203.0.113.7:40001"_s << true << false << none
      << u"Contact 10.0.0.2:400 is not where"_s;
  Account cut_line = natted;
  // A shortened request line does not reject the account (mirrored stays true); it is just not
  // reported as a change.
  cut_line.request = QStringLiteral("INVITE sip:echotest_in@192.0.2");
  QTest::newRow("a request line cut short: not claimed")
      << Ok(Mirror(cut_line)) << u"203.0.113.7:40001"_s << true << true << none << QString();
  Account port_only = natted;
  // With the addresses unchanged, a new m= port alone is not listed as a rewrite.
  port_only.sdp_m = QStringLiteral("audio 61000 RTP/AVP 0 8 101");
  QTest::newRow("a media port alone changed: not claimed")
      << Ok(Mirror(port_only)) << u"203.0.113.7:40001"_s << true << true << none << QString();
  Account huge = Rewritten();
  // 65536 characters exceeds the 1024 limit. Unlike a Via mismatch, this discards everything,
  // source included, so seen_as is empty and NAT false.
  huge.contact = QStringLiteral("<sip:echotest@203.0.113.7:1024;x=%1>").arg(QString(65536, u'a'));
  QTest::newRow("a field of 64 KiB: the whole account set aside")
      << Ok(Mirror(huge)) << QString() << false << false << none << u"a field longer than 1024"_s;
  QString many;
  // Forty note lines plus the seven from Mirror make 47 fields, above the limit of 32.
  for (int i = 0; i < 40; ++i) many += QStringLiteral("Revizerar-Received: note %1\r\n").arg(i);
  QTest::newRow("more fields than our server sends: set aside")
      << Ok(Mirror(Rewritten()) + many) << QString() << false << false << none << u"more than 32 fields"_s;
  // The bytes of a field that is not UTF-8 decode to replacement characters: that field tells nothing.
  Account garbled = Rewritten();
  // Only the Contact drops out of the expected list; the other four changes keep their order and
  // the account stays mirrored.
  garbled.contact = QString::fromUtf8("<sip:echotest@203.0.113.\xff\xfe:1024>");
  QTest::newRow("a field that is not UTF-8 is left out, the others count")
      << Ok(Mirror(garbled)) << u"203.0.113.7:1024"_s << true << true
      << QStringList{u"Via 10.0.0.2:40000 → 203.0.113.7:1024"_s, u"SDP c= 10.0.0.2 → 203.0.113.7"_s,
                     u"SDP o= 10.0.0.2 → 203.0.113.7"_s, u"SDP m= 52176 → 61000"_s}
      << QString();
  Account no_source = Rewritten();
  // Mirror then writes no source line, so there is nothing to match the rewritten Via against, and
  // the reason names the Via.
  no_source.source = QString();
  QTest::newRow("rewritten fields but no word of where the packet came from: not claimed")
      << Ok(Mirror(no_source)) << QString() << false << false << none << u"Via 203.0.113.7:1024 is not where"_s;
}

void PathTest::accounts() {
  QFETCH(QString, response);
  QFETCH(QString, seenAs);
  QFETCH(bool, nat);
  QFETCH(bool, mirrored);
  QFETCH(QStringList, rewritten);
  QFETCH(QString, ignored);
  const SipPathFindings findings =
      CompareWithMirror(SentInvite(), response, QString::fromUtf16(kLocal), kLocalPort);
  QCOMPARE(findings.seen_as, seenAs);
  QCOMPARE(findings.behind_nat, nat);
  QCOMPARE(findings.mirrored, mirrored);
  QCOMPARE(findings.rewritten, rewritten);
  // An empty ignored column requires no reason at all. Otherwise only a prefix must match, so the
  // code may add detail after it; qPrintable prints the actual reason when the check fails.
  if (ignored.isEmpty()) {
    QVERIFY2(findings.ignored.isEmpty(), qPrintable(findings.ignored));
  } else {
    QVERIFY2(findings.ignored.startsWith(ignored), qPrintable(findings.ignored));
  }
}

// Runs the tests without a GUI application; the moc include is needed because Q_OBJECT is declared
// in this .cpp.
QTEST_GUILESS_MAIN(PathTest)
#include "path_test.moc"
