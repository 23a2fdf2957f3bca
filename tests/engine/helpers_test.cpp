// Shared helpers of the checks, line reporting of the module framework, and
// preparing the run settings from a login. Lookups use only "localhost",
// literal loopback addresses and names that cannot resolve; nothing here
// reaches a DNS server.
#include "engine/check_settings.h"
#include "engine/helpers.h"
#include "engine/module.h"
#include "platform/error_codes.h"
#include "platform/resolver.h"

#include <QSet>
#include <QTest>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

struct Line {
  QString text;
  int level;
};

// Keeps every line that a module hands to its listener, in call order, so a check can compare the
// text and the level of each report.
class Collector : public Diagnostic::ModuleListener {
 public:
  void OnLine(const QString& text, int level) override { lines.push_back({text, level}); }
  std::vector<Line> lines;
};

// The smallest concrete module: its overrides do nothing, so only the reporting and the log it
// inherits from Module are exercised. It is built with either a listener or nullptr.
class Probe : public Diagnostic::Module {
 public:
  using Module::Module;
  bool Run() override { return true; }
  void Stop() override {}
  bool Result() const override { return false; }
  QString Title() const override { return {}; }
};

}  // namespace

class HelpersTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void ModuleCollectsLinesWithOrWithoutListener();
  void SystemErrorTexts_data();
  void SystemErrorTexts();
  void RandomTokenDrawsFromTheAlphabet();
  void NowMsIsUnixMilliseconds();
  void HostLabelNamesLoopback();
  void LoginPreparesTheSettings_data();
  void LoginPreparesTheSettings();
  void ResolvedValuesPersistAcrossFailedLookups();
  void LookupFailureNumbers();
};

// Without a listener the module still keeps its log. Each report adds CR LF after its text, so the
// two reports give "first 1", a break, "second" and a break. GetLogText is expected to equal
// GetLog here.
void HelpersTest::ModuleCollectsLinesWithOrWithoutListener() {
  Probe alone(nullptr);
  Diagnostic::ReportFormat(&alone, 0, u"first %d", 1);
  Diagnostic::ReportFormat(&alone, 1, u"second");
  QCOMPARE(alone.GetLog(), QStringLiteral("first 1\r\nsecond\r\n"));
  QCOMPARE(alone.GetLogText(), alone.GetLog());

  // With a listener, each report reaches OnLine once with its level, and the log keeps growing as
  // well.
  Collector collector;
  Probe heard(&collector);
  Diagnostic::ReportId(&heard, 1, 4242);          // no such id: an empty line
  Diagnostic::ReportId(&heard, 0, 1013, QStringLiteral("00:01.000"));
  Diagnostic::ReportFormat(&heard, 0, u"ends in a break\r\n");
  // Three reports give three lines: an unknown id still produces an empty line and is not dropped.
  QCOMPARE(collector.lines.size(), size_t{3});
  QCOMPARE(collector.lines[0].text, QString());
  QCOMPARE(collector.lines[0].level, 1);
  // The listener gets the text without the break that the log adds, and the argument fills the
  // resource text of id 1013.
  QCOMPARE(collector.lines[1].text, QStringLiteral("-------- Длительность: 00:01.000 --------"));
  // The log shows the break rule. The empty line from id 4242 becomes a bare CR LF, and a text
  // that already ends in CR LF gets one more, so the log ends with a blank line.
  QCOMPARE(heard.GetLog(), QStringLiteral("\r\n-------- Длительность: 00:01.000 --------\r\nends in a break\r\n\r\n"));
}

void HelpersTest::SystemErrorTexts_data() {
  QTest::addColumn<uint>("code");
  QTest::addColumn<QString>("text");
  QTest::newRow("errno from the C library") << uint(ECONNREFUSED) << QString::fromLocal8Bit(std::strerror(ECONNREFUSED));
  QTest::newRow("IP status: timed out") << uint(ErrorCode::kIpReqTimedOut) << "The request timed out.";
  QTest::newRow("IP status: TTL expired") << uint(ErrorCode::kIpTtlExpiredTransit) << "The TTL expired in transit.";
  QTest::newRow("lookup failure") << uint(ErrorCode::kHostNotFound) << "No such host is known.";
  QTest::newRow("media engine missing") << uint(ErrorCode::kClassNotRegistered) << "Class not registered";
  // Fallback form: "HRESULT 0x" and the code as eight lower-case hexadecimal digits, so 0x1234ABCD
  // gives 0x1234abcd.
  QTest::newRow("unknown code: HRESULT with eight lower-case digits") << 0x1234ABCDu << "HRESULT 0x1234abcd";
  // 4000 has no text, so it falls back as well: 4000 is 0xfa0, zero-padded to 0x00000fa0.
  QTest::newRow("errno without a text") << 4000u << "HRESULT 0x00000fa0";
}

void HelpersTest::SystemErrorTexts() {
  QFETCH(uint, code);
  QFETCH(QString, text);
  QCOMPARE(SystemErrorText(code), text);
  // The result must not end in a newline, so callers can put it in the middle of a line.
  QVERIFY(!SystemErrorText(code).endsWith(QLatin1Char('\n')));
}

void HelpersTest::RandomTokenDrawsFromTheAlphabet() {
  std::srand(12345);
  QSet<QChar> seen;
  for (int i = 0; i < 200; ++i) {
    const QString token = RandomToken(10);
    QCOMPARE(token.size(), 10);
    for (QChar c : token) {
      QVERIFY2((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')),
               qPrintable(token));
      seen.insert(c);
    }
  }
  // 200 tokens of 10 give 2000 characters, and all 36 of a to z and 0 to 9 must appear, so a
  // narrower alphabet would fail.
  QCOMPARE(seen.size(), 36);
  // Zero and negative lengths both give an empty token.
  QVERIFY(RandomToken(0).isEmpty());
  QVERIFY(RandomToken(-3).isEmpty());
}

void HelpersTest::NowMsIsUnixMilliseconds() {
  const uint64_t reference = static_cast<uint64_t>(QDateTime::currentMSecsSinceEpoch());
  const uint64_t now = NowMs();
  // NowMs is taken after the reference, so it may equal Qt's milliseconds since the Unix epoch or
  // run up to a second ahead, but never behind.
  QVERIFY(now >= reference && now - reference < 1000);
}

void HelpersTest::HostLabelNamesLoopback() {
  uint32_t loopback = 0;
  QVERIFY(ParseDottedIPv4(QStringLiteral("127.0.0.1"), &loopback));
  const QString label = HostLabel(loopback);
  // /etc/hosts names 127.0.0.1; the label is "name [address]" and never the address twice.
  QVERIFY2(label.endsWith(QLatin1String(" [127.0.0.1]")), qPrintable(label));
  // The label must not fall back to the address as the name part.
  QVERIFY(!label.startsWith(QLatin1String("127.0.0.1 ")));
  QCOMPARE(DottedIPv4(loopback), QStringLiteral("127.0.0.1"));
  // 256 does not fit in an octet, so the parse fails.
  QVERIFY(!ParseDottedIPv4(QStringLiteral("127.0.0.256"), &loopback));
}

// Each row holds the login, the serviceHost expected afterwards, the single expected listener line
// and its level. A level of -1 means no line at all. The host starts as default.invalid, so
// keeping that value marks a failed or skipped lookup.
void HelpersTest::LoginPreparesTheSettings_data() {
  QTest::addColumn<QString>("login");
  QTest::addColumn<QString>("serviceHost");
  QTest::addColumn<QString>("line");
  QTest::addColumn<int>("level");
  // Support reads the socket library's number of the failure, 11001 for no such host.
  const QString failed = QStringLiteral("Can't get ip by service name. Error=11001");
  QTest::newRow("domain is a literal address") << "demo@127.0.0.2" << "127.0.0.2"
                                               << "SRV-request successful. Domain ip:127.0.0.2" << 0;
  QTest::newRow("domain is a name") << "demo@localhost" << "127.0.0.1"
                                    << "SRV-request successful. Domain ip:127.0.0.1" << 0;
  // Without an @, the whole login is the domain.
  QTest::newRow("no @: the whole login is the domain") << "127.0.0.3" << "127.0.0.3"
                                                       << "SRV-request successful. Domain ip:127.0.0.3" << 0;
  QTest::newRow("two @: the domain keeps the second one and fails") << "a@b@127.0.0.1" << "default.invalid" << failed
                                                                    << 1;
  QTest::newRow("domain that does not resolve") << "demo@nowhere.invalid" << "default.invalid" << failed << 1;
  // An empty domain, from an empty login or from one ending in @, is skipped: no line is reported
  // and the host is left alone.
  QTest::newRow("empty login: nothing") << "" << "default.invalid" << "" << -1;
  QTest::newRow("login ending in @: nothing") << "demo@" << "default.invalid" << "" << -1;
}

void HelpersTest::LoginPreparesTheSettings() {
  QFETCH(QString, login);
  QFETCH(QString, serviceHost);
  QFETCH(QString, line);
  QFETCH(int, level);
  CheckSettings settings = CheckSettings::FromBrandStrings();
  settings.serviceHost = QStringLiteral("default.invalid");
  // This snapshot lets the unchanged-field checks compare against the brand values with the host
  // already overridden.
  const CheckSettings before = settings;
  Collector collector;
  PrepareSettingsFromLogin(login, settings, &collector);
  QCOMPARE(settings.serviceHost, serviceHost);
  if (level < 0) {
    QVERIFY(collector.lines.empty());
  } else {
    QCOMPARE(collector.lines.size(), size_t{1});
    QCOMPARE(collector.lines[0].text, line);
    QCOMPARE(collector.lines[0].level, level);
  }
  // When the host changed, the echo URI and the SIP user are rebuilt as fixed prefixes followed by
  // @ and the host. Otherwise the echo URI is kept and the SIP user is bare, with no domain.
  if (serviceHost != before.serviceHost) {
    QCOMPARE(settings.echoUri, QStringLiteral("echotest@") + serviceHost);
    QCOMPARE(settings.sipUser, QStringLiteral("echotest_in@") + serviceHost);
  } else {
    QCOMPARE(settings.echoUri, before.echoUri);
    QCOMPARE(settings.sipUser, QStringLiteral("echotest_in"));
  }
  // The password and the brand site come through every row unchanged.
  QCOMPARE(settings.sipPassword, QStringLiteral("Vex7Onid"));
  QCOMPARE(settings.brandSite, before.brandSite);
}

void HelpersTest::ResolvedValuesPersistAcrossFailedLookups() {
  CheckSettings settings = DefaultCheckSettings();
  PrepareSettingsFromLogin(QStringLiteral("demo@127.0.0.9"), settings, nullptr);
  PrepareSettingsFromLogin(QStringLiteral("demo@gone.invalid"), settings, nullptr);
  QCOMPARE(settings.serviceHost, QStringLiteral("127.0.0.9"));
  // The process-wide defaults never change.
  QCOMPARE(DefaultCheckSettings().serviceHost, QStringLiteral("sip.kestrune.example"));
  QCOMPARE(DefaultCheckSettings().sipUser, QStringLiteral("echotest_in"));
}

// The lookup failures keep their own codes for their texts and show the socket
// library's numbers in the login line; other codes pass unchanged.
void HelpersTest::LookupFailureNumbers() {
  const struct {
    uint32_t code;
    uint32_t number;
    const char* reason;
  } cases[] = {
      {ErrorCode::kHostNotFound, 11001, "no such host"},
      {ErrorCode::kHostTryAgain, 11002, "server did not answer"},
      {ErrorCode::kHostNoRecovery, 11003, "resolver failure"},
      {ErrorCode::kHostNoData, 11004, "name without an address"},
      {ErrorCode::kIpBufTooSmall, 11001, "an IP status is already a socket-style number"},
      {ErrorCode::kEFail, ErrorCode::kEFail, "anything else unchanged"},
  };
  // The reason text is printed only for the case whose number differs.
  for (const auto& c : cases) QVERIFY2(ErrorCode::SocketErrorNumber(c.code) == c.number, c.reason);
  QCOMPARE(SystemErrorText(ErrorCode::kHostNotFound), QStringLiteral("No such host is known."));
}

QTEST_GUILESS_MAIN(HelpersTest)
#include "helpers_test.moc"
