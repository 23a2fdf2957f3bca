// The computer's description for support and the report header.

#include "engine/resources.h"
#include "report/report_header.h"
#include "report/system_info.h"

#include <QRegularExpression>
#include <QTest>

using PlatformInfo::Adapter;
using PlatformInfo::AdapterAddress;

// Registers ReportInfo and the optional adapter list with the meta-type system, which
// QTest::addColumn and QFETCH need before these types can serve as data-table columns in
// header_data and network_data.
Q_DECLARE_METATYPE(ReportInfo)
Q_DECLARE_METATYPE(std::optional<std::vector<Adapter>>)

class SystemInfoTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Each row gives the fields of SystemInfo::WindowsVersion and the name WindowsOsName must build.
  // In "Service Pack 1 / build 7601", the pack is shortened to "SP1" and a non-zero build is
  // appended after it. A zero build appends nothing, as in "Windows 2K".
  void windowsName_data() {
    QTest::addColumn<uint32_t>("major");
    QTest::addColumn<uint32_t>("minor");
    QTest::addColumn<uint32_t>("build");
    QTest::addColumn<QString>("servicePack");
    QTest::addColumn<uint32_t>("suite");
    QTest::addColumn<uint32_t>("productType");
    QTest::addColumn<QString>("expected");
    // Service pack shortened and build appended.
    QTest::newRow("7 workstation SP1 7601") << 6u << 1u << 7601u << QStringLiteral("Service Pack 1") << 0u << 1u
                                            << QStringLiteral("Windows 7 SP1 7601");
    // Product type 3 on 6.2 is expected to give a lower-case "server". The 5.2 and 6.0 rows expect
    // "Server", so the exact spelling of each table entry is pinned.
    QTest::newRow("2012 server keeps lower-case server, no pack")
        << 6u << 2u << 9200u << QString() << 0u << 3u << QStringLiteral("Windows 2012 server 9200");
    QTest::newRow("home server only when the suite is exactly 0x8000")
        << 5u << 2u << 0u << QString() << 0x8000u << 3u << QStringLiteral("Windows Home Server");
    // Suite 0x8010 contains the 0x8000 bit, yet the expected name is "XP x64". The suite must
    // therefore equal 0x8000 as a whole, not merely contain the bit. With product type 1, 5.2
    // names XP x64; with product type 3 (next row) it names 2003 Server.
    QTest::newRow("home-server bit among others is not home server")
        << 5u << 2u << 0u << QString() << 0x8010u << 1u << QStringLiteral("Windows XP x64");
    QTest::newRow("5.2 server") << 5u << 2u << 3790u << QStringLiteral("Service Pack 2") << 0x10u << 3u
                                << QStringLiteral("Windows 2003 Server SP2 3790");
    QTest::newRow("5.0") << 5u << 0u << 0u << QString() << 0u << 1u << QStringLiteral("Windows 2K");
    QTest::newRow("5.1") << 5u << 1u << 2600u << QString() << 0u << 1u << QStringLiteral("Windows XP 2600");
    // Minor 3 under major 5 matches no listed minor and is expected to fall back to XP.
    QTest::newRow("5.x above 5.2 is XP") << 5u << 3u << 0u << QString() << 0u << 3u << QStringLiteral("Windows XP");
    QTest::newRow("6.0 server") << 6u << 0u << 0u << QString() << 0u << 2u << QStringLiteral("Windows 2008 Server");
    QTest::newRow("6.0 workstation") << 6u << 0u << 0u << QString() << 0u << 1u << QStringLiteral("Windows Vista");
    QTest::newRow("6.1 server") << 6u << 1u << 0u << QString() << 0u << 3u
                                << QStringLiteral("Windows 2008 Server RC2");
    QTest::newRow("6.2 workstation") << 6u << 2u << 0u << QString() << 0u << 1u << QStringLiteral("Windows 8");
    QTest::newRow("6.3 workstation") << 6u << 3u << 0u << QString() << 0u << 1u << QStringLiteral("Windows 8.1");
    QTest::newRow("6.3 server") << 6u << 3u << 0u << QString() << 0u << 3u
                                << QStringLiteral("Windows 2012 server RC2");
    QTest::newRow("6.4 whatever the product") << 6u << 4u << 0u << QString() << 0u << 3u
                                              << QStringLiteral("Windows 10");
    // Likewise, minor 5 under major 6 falls back to Vista rather than to Unknown.
    QTest::newRow("6.x above 6.4 falls back to Vista") << 6u << 5u << 0u << QString() << 0u << 3u
                                                       << QStringLiteral("Windows Vista");
    QTest::newRow("10.x") << 10u << 0u << 19045u << QString() << 0u << 1u << QStringLiteral("Windows 10 19045");
    // All zeros, as a failed version query leaves them, and any major beyond the table (11 in the
    // next row) give "Windows Unknown".
    QTest::newRow("failed query leaves zeros") << 0u << 0u << 0u << QString() << 0u << 0u
                                               << QStringLiteral("Windows Unknown");
    QTest::newRow("beyond the table") << 11u << 0u << 0u << QString() << 0u << 1u
                                      << QStringLiteral("Windows Unknown");
  }
  void windowsName() {
    QFETCH(uint32_t, major);
    QFETCH(uint32_t, minor);
    QFETCH(uint32_t, build);
    QFETCH(QString, servicePack);
    QFETCH(uint32_t, suite);
    QFETCH(uint32_t, productType);
    QFETCH(QString, expected);
    // Aggregate initialisation follows WindowsVersion's field order. Five of the six fields are
    // uint32_t, so reordering those fields would swap values silently instead of failing to
    // compile.
    SystemInfo::WindowsVersion version{major, minor, build, servicePack, suite, productType};
    QCOMPARE(SystemInfo::WindowsOsName(version), expected);
  }

  // The expected name is NAME, then VERSION when present, then the kernel release, joined by
  // single spaces. With an empty kernel nothing trails, as the "Some OS" row shows.
  void linuxName_data() {
    QTest::addColumn<QByteArray>("osRelease");
    QTest::addColumn<QString>("kernel");
    QTest::addColumn<QString>("expected");
    QTest::newRow("quoted name and version")
        << QByteArray("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                      "VERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\nID=debian\n")
        << QStringLiteral("6.1.0-18-amd64") << QStringLiteral("Debian GNU/Linux 12 (bookworm) 6.1.0-18-amd64");
    QTest::newRow("unquoted, no version (rolling release)")
        << QByteArray("NAME=Arch\nID=arch\n") << QStringLiteral("6.7.4-arch1-1") << QStringLiteral("Arch 6.7.4-arch1-1");
    // Lines starting with '#' and lines without '=' are expected to be skipped. Single quotes are
    // stripped like double ones, and backslash-escaped quotes inside double quotes come back as
    // plain quotes.
    QTest::newRow("single quotes, escapes and comments")
        << QByteArray("# comment\nNAME='Some OS'\nVERSION=\"2 \\\"quoted\\\"\"\nbroken line\n") << QString()
        << QStringLiteral("Some OS 2 \"quoted\"");
    // PRETTY_NAME stands in only when NAME is absent. In the first row both exist and NAME wins.
    QTest::newRow("pretty name when NAME is missing")
        << QByteArray("PRETTY_NAME=\"Tiny 1.0\"\n") << QStringLiteral("5.10") << QStringLiteral("Tiny 1.0 5.10");
    // Empty os-release text falls back to the word "Linux" before the kernel release.
    QTest::newRow("no os-release at all") << QByteArray() << QStringLiteral("6.1.0") << QStringLiteral("Linux 6.1.0");
    // The non-ASCII bytes must come back decoded as UTF-8, so comparing against QString::fromUtf8
    // of the same bytes catches a Latin-1 decoding.
    QTest::newRow("UTF-8 name") << QByteArray("NAME=\"\xD0\x90\xD0\xBB\xD1\x8C\xD1\x82\"\n") << QString()
                                << QString::fromUtf8("\xD0\x90\xD0\xBB\xD1\x8C\xD1\x82");
  }
  void linuxName() {
    QFETCH(QByteArray, osRelease);
    QFETCH(QString, kernel);
    QFETCH(QString, expected);
    QCOMPARE(SystemInfo::LinuxOsName(osRelease, kernel), expected);
  }

  // Runs against the real machine. The distribution part varies, so only a non-empty result ending
  // in one space plus PlatformInfo's kernel release is checked.
  void thisSystemName() {
    const QString name = SystemInfo::GetOsName();
    QVERIFY(!name.isEmpty());
    QVERIFY2(name.endsWith(QLatin1Char(' ') + PlatformInfo::KernelRelease()), qPrintable(name));
  }

  // A two-letter code is expected. The C locale and a language that has only a three-letter code
  // both give an empty string rather than a longer code.
  void languageCode_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("expected");
    QTest::newRow("russian") << QLocale(QLocale::Russian, QLocale::Russia) << QStringLiteral("ru");
    QTest::newRow("english") << QLocale(QLocale::English, QLocale::UnitedStates) << QStringLiteral("en");
    QTest::newRow("C locale has no language code") << QLocale::c() << QString();
    QTest::newRow("language with only a three-letter code") << QLocale(QLocale::Hawaiian) << QString();
  }
  void languageCode() {
    QFETCH(QLocale, locale);
    QFETCH(QString, expected);
    QCOMPARE(SystemInfo::LanguageCode(locale), expected);
  }

  // Fixed UTC moments in July and January make the daylight state of each zone deterministic. The
  // offset is the signed total in minutes at that moment: Berlin is +60 in winter and +120 in
  // summer, New York in winter is -300, Kathmandu is +345 (5 h 45 min).
  void timeZone_data() {
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<QString>("offset");
    QTest::addColumn<bool>("daylight");
    const QDateTime summer(QDate(2023, 7, 1), QTime(12, 0), Qt::UTC);
    const QDateTime winter(QDate(2023, 1, 15), QTime(12, 0), Qt::UTC);
    QTest::newRow("east, summer: daylight name and summer offset")
        << QByteArray("Europe/Berlin") << summer << QStringLiteral("(+120m)") << true;
    QTest::newRow("east, winter") << QByteArray("Europe/Berlin") << winter << QStringLiteral("(+60m)") << false;
    QTest::newRow("west is negative") << QByteArray("America/New_York") << winter << QStringLiteral("(-300m)") << false;
    QTest::newRow("three hours east, no daylight saving")
        << QByteArray("Europe/Moscow") << summer << QStringLiteral("(+180m)") << false;
    QTest::newRow("quarter-hour zone") << QByteArray("Asia/Kathmandu") << winter << QStringLiteral("(+345m)") << false;
  }
  void timeZone() {
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, moment);
    QFETCH(QString, offset);
    QFETCH(bool, daylight);
    const QTimeZone tz(zone);
    QVERIFY(tz.isValid());
    const QString text = SystemInfo::TimeZoneText(tz, moment);
    // The expected name comes from the same QTimeZone call rather than a literal, because display
    // names depend on the installed zone data and the locale. Only the choice between daylight and
    // standard name, and the offset suffix, are under test.
    const QString name = tz.displayName(daylight ? QTimeZone::DaylightTime : QTimeZone::StandardTime, QTimeZone::LongName);
    QCOMPARE(text, name + QLatin1Char(' ') + offset);
    // For daylight rows the two names must differ; otherwise the row could not tell which name
    // TimeZoneText picked.
    if (daylight) {
      QVERIFY(name != tz.displayName(QTimeZone::StandardTime, QTimeZone::LongName));
    }
  }

  // An invalid zone is expected to yield an empty name, the separating space and "(+0m)", not an
  // empty string or a failure.
  void timeZoneUnknown() { QCOMPARE(SystemInfo::TimeZoneText(QTimeZone(), QDateTime::currentDateTime()), QStringLiteral(" (+0m)")); }

  // The kernel's machine names with a word of their own are mapped. Any other non-empty name
  // passes through unchanged, and only an empty one becomes "Unknown".
  void architecture_data() {
    QTest::addColumn<QString>("machine");
    QTest::addColumn<QString>("expected");
    QTest::newRow("x86_64") << QStringLiteral("x86_64") << QStringLiteral("x64");
    QTest::newRow("i686") << QStringLiteral("i686") << QStringLiteral("x86");
    QTest::newRow("aarch64 gets the arm64 word") << QStringLiteral("aarch64") << QStringLiteral("arm64");
    QTest::newRow("32-bit arm") << QStringLiteral("armv7l") << QStringLiteral("ARM");
    QTest::newRow("no word of our own keeps the kernel's") << QStringLiteral("riscv64") << QStringLiteral("riscv64");
    QTest::newRow("kernel says nothing") << QString() << QStringLiteral("Unknown");
  }
  void architecture() {
    QFETCH(QString, machine);
    QFETCH(QString, expected);
    QCOMPARE(SystemInfo::LinuxArchitectureName(machine), expected);
  }

  // The test maps 0, 6 and 9 to names; any other value, 7 here, becomes "Unknown".
  void windowsArchitecture() {
    QCOMPARE(SystemInfo::WindowsArchitectureName(0), QStringLiteral("x86"));
    QCOMPARE(SystemInfo::WindowsArchitectureName(6), QStringLiteral("IA64"));
    QCOMPARE(SystemInfo::WindowsArchitectureName(9), QStringLiteral("x64"));
    QCOMPARE(SystemInfo::WindowsArchitectureName(7), QStringLiteral("Unknown"));
  }

  void memoryLine() {
    // 1.5 MiB truncates to 1; a failed query gives 0; 16 GiB.
    PlatformInfo::MemoryFigures memory{1572864, 17179869184ull, 0};
    // Figures are bytes divided by 1048576 and truncated: 1572864 / 1048576 = 1.5 gives 1, and
    // 17179869184 / 1048576 = 16384. The braces fill used, total and available in the order the
    // line prints them.
    QCOMPARE(SystemInfo::MemoryLine(memory), QStringLiteral("Memory: used 1Mb, total 16384Mb, available 0Mb"));
  }

  // Each adapter gets its own line after CRLF and a tab: name, then type, flags as 0x and four hex
  // digits, and status, then its kept addresses. An adapter with no addresses still gets its line.
  void network_data() {
    using List = std::optional<std::vector<Adapter>>;
    QTest::addColumn<List>("adapters");
    QTest::addColumn<QString>("expected");
    // An absent list and an empty list both give the bare header, without a trailing line break.
    QTest::newRow("no list at all") << List() << QStringLiteral("Network:");
    QTest::newRow("empty list") << List(std::vector<Adapter>{}) << QStringLiteral("Network:");
    QTest::newRow("adapter without addresses still has its line")
        << List(std::vector<Adapter>{{QStringLiteral("eth1"), 6, 0x1003, 2, {}}})
        << QStringLiteral("Network:\r\n\teth1 (type:6; flag:0x1003; status:2)");
    // Flags are zero-padded: 0x49 prints as 0x0049. For wlan0, the address with value 2 is dropped
    // and the one with 3 is kept. The empty address with value 1 adds nothing, not even a blank,
    // so each line ends with its last kept address.
    QTest::newRow("transient-only address left out, transient and DNS-eligible kept")
        << List(std::vector<Adapter>{
               {QStringLiteral("lo"), 24, 0x49, 4, {{QStringLiteral("127.0.0.1"), 1}}},
               {QStringLiteral("wlan0"), 71, 0x1043, 1,
                {{QStringLiteral("192.0.2.9"), 2}, {QStringLiteral("192.0.2.10"), 3}, {QString(), 1}}}})
        << QStringLiteral("Network:\r\n\tlo (type:24; flag:0x0049; status:4) 127.0.0.1"
                          "\r\n\twlan0 (type:71; flag:0x1043; status:1) 192.0.2.10");
  }
  void network() {
    QFETCH(std::optional<std::vector<Adapter>>, adapters);
    QFETCH(QString, expected);
    QCOMPARE(SystemInfo::NetworkText(adapters), expected);
  }

  void thisHardware() {
    const QString hardware = SystemInfo::GetHardware();
    // The real hardware text has four sections in fixed order, separated by CRLF. Core, memory and
    // count figures must be positive, available memory may be 0, and at least one adapter line
    // must follow, with lower-case four-digit flags and a single-digit status.
    static const QRegularExpression shape(QStringLiteral(
        "^Processor: \\S+ [1-9]\\d* core\r\n"
        "Memory: used [1-9]\\d*Mb, total [1-9]\\d*Mb, available \\d+Mb\r\n"
        "Counts: handle [1-9]\\d*, process [1-9]\\d*, thread [1-9]\\d*\r\n"
        "Network:(\r\n\t[^\r\n]+ \\(type:\\d+; flag:0x[0-9a-f]{4}; status:\\d\\)[^\r\n]*)+$"));
    QVERIFY2(shape.match(hardware).hasMatch(), qPrintable(hardware));
    // Every system has its loopback adapter with its address.
    QVERIFY2(hardware.contains(QStringLiteral("\r\n\tlo (type:24; flag:0x")) &&
                 hardware.contains(QStringLiteral(" 127.0.0.1")),
             qPrintable(hardware));
  }

  // The fixed tail is what BuildReportHeader makes of the texts in header(). Version and Time zone
  // each appear twice. A From line exists only with an e-mail or phone. The first two ReportInfo
  // fields ("s", "Name") never show up in these rows.
  void header_data() {
    QTest::addColumn<ReportInfo>("info");
    QTest::addColumn<QString>("start");
    const QString fixed = QStringLiteral(
        "Version: 2.1.0.4\r\nTime zone: Zone (+180m)\r\nVersion: 2.1.0.4\r\nOS: Some OS\r\nLang: ru\r\n"
        "Time zone: Zone (+180m)\r\nProcessor: x64 2 core\r\nNetwork:\r\nCustomer: Brand\r\n");
    QTest::newRow("neither e-mail nor phone: no From line")
        << ReportInfo{QStringLiteral("s"), QStringLiteral("Name"), {}, {}, {}} << fixed;
    // The e-mail slot stays empty but keeps its blank, so "From:" is followed by two spaces before
    // the phone.
    QTest::newRow("phone without e-mail: two blanks after the colon")
        << ReportInfo{{}, {}, {}, QStringLiteral("+7 900"), {}} << QStringLiteral("From:  +7 900\r\n") + fixed;
    // A description follows the From line and is closed by an empty line, CRLF CRLF, before the
    // fixed part. Non-ASCII and non-BMP text must pass through intact.
    QTest::newRow("e-mail, phone and description")
        << ReportInfo{{}, QStringLiteral("Name"), QStringLiteral("a@b.example"), QStringLiteral("123"),
                      QStringLiteral("Звук пропадает 😀")}
        << QStringLiteral("From: a@b.example 123\r\nЗвук пропадает 😀\r\n\r\n") + fixed;
    QTest::newRow("e-mail only") << ReportInfo{{}, {}, QStringLiteral("a@b.example"), {}, {}}
                                 << QStringLiteral("From: a@b.example\r\n") + fixed;
  }
  void header() {
    QFETCH(ReportInfo, info);
    QFETCH(QString, start);
    // Fields are version, time zone, OS, language, hardware block and customer. The hardware text
    // has no trailing CRLF, yet it is followed by one in the result, so the builder adds the line
    // end.
    const ReportHeaderTexts texts{QStringLiteral("2.1.0.4"), QStringLiteral("Zone (+180m)"), QStringLiteral("Some OS"),
                                  QStringLiteral("ru"), QStringLiteral("Processor: x64 2 core\r\nNetwork:"),
                                  QStringLiteral("Brand")};
    QCOMPARE(BuildReportHeader(info, texts), start);
  }

  void headerOfThisComputer() {
    // The overload without texts gathers the real values: the resource version, GetOsName, the
    // hardware and the customer from resource 10005.
    const QString header = BuildReportHeader(ReportInfo{{}, {}, QStringLiteral("a@b.example"), {}, {}});
    const QString version = Resources().VersionText();
    QVERIFY(!version.isEmpty());
    QVERIFY2(header.startsWith(QStringLiteral("From: a@b.example\r\nVersion: ") + version + QStringLiteral("\r\n")),
             qPrintable(header));
    // Exactly two matches, mirroring the doubled Version line of the fixed layout above.
    QCOMPARE(header.count(QStringLiteral("\r\nVersion: ") + version + QStringLiteral("\r\n")), 2);
    QVERIFY(header.contains(QStringLiteral("\r\nOS: ") + SystemInfo::GetOsName() + QStringLiteral("\r\n")));
    QVERIFY(header.contains(QStringLiteral("\r\nProcessor: ")));
    QVERIFY(header.endsWith(QStringLiteral("\r\nCustomer: ") + ResourceString(10005) + QStringLiteral("\r\n")));
  }
};

// A QCoreApplication is enough; nothing here needs a GUI.
QTEST_GUILESS_MAIN(SystemInfoTest)
#include "delivery_system_info_test.moc"
