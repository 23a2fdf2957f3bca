// The send action end to end: a real upload to the Python receiver on
// loopback (delivery_peer.py parses the multipart body and unpacks the zip),
// and the mail roads through the recording xdg-email stand-in, since the real
// program opens a desktop mail client (delivery_support.h).

#include "delivery_support.h"
#include "engine/resources.h"
#include "report/support_sender.h"
#include "report/system_info.h"

#include <QRegularExpression>
#include <QSettings>
#include <QTest>

#include <csignal>

using delivery_test::InspectZip;
using delivery_test::MailStandIn;
using delivery_test::ReadAll;
using delivery_test::ScopedEnv;
using delivery_test::ScratchHome;
using delivery_test::UploadPeer;

Q_DECLARE_METATYPE(ReportInfo)

namespace {

const QString kLog = QStringLiteral(
    "-------- Старт \"Проверка доступности сервера\" --------\r\nReply from 127.0.0.1: bytes=512 time=1ms TTL=64\r\n"
    "😀 outside the BMP\r\nОценка качества соединения:Отлично");

// The one zip entry "tester.log" holding exactly `log` as UTF-8.
void VerifyArchive(const QJsonObject& zip, const QString& log) {
  QVERIFY2(zip.value(QStringLiteral("valid")).toBool(), qPrintable(QJsonDocument(zip).toJson()));
  const QJsonArray entries = zip.value(QStringLiteral("entries")).toArray();
  QCOMPARE(entries.size(), 1);
  const QJsonObject entry = entries[0].toObject();
  QCOMPARE(entry.value(QStringLiteral("name")).toString(), QStringLiteral("tester.log"));
  QCOMPARE(entry.value(QStringLiteral("compress_type")).toInt(), 8);
  QCOMPARE(QByteArray::fromHex(entry.value(QStringLiteral("data_hex")).toString().toLatin1()), log.toUtf8());
}

// The request's one file part: the log field "talkwend_log", named `filename`,
// of `content_type`, in base64. The part goes to `file`.
void VerifyLogPart(const QJsonObject& request, const QString& filename, const QString& content_type,
                   QJsonObject* file) {
  const QJsonArray files = request.value(QStringLiteral("files")).toArray();
  QCOMPARE(files.size(), 1);
  *file = files[0].toObject();
  QCOMPARE(file->value(QStringLiteral("name")).toString(), QStringLiteral("talkwend_log"));
  QCOMPARE(file->value(QStringLiteral("filename")).toString(), filename);
  QCOMPARE(file->value(QStringLiteral("content_type")).toString(), content_type);
  QCOMPARE(file->value(QStringLiteral("transfer_encoding")).toString(), QStringLiteral("base64"));
}

// The override mail took the report at the first try: no upload was tried or
// made, and the mail program was called once. That call goes to `call`.
void VerifyOverrideMailOnly(const SupportSendResult& result, const UploadPeer& peer, const MailStandIn& stand_in,
                            MailStandIn::Call* call) {
  QCOMPARE(result.road, SupportRoad::kOverrideMail);
  QVERIFY(result.delivered);
  QVERIFY(!result.uploadTried);
  QCOMPARE(peer.Requests().size(), 0);
  const auto calls = stand_in.Calls();
  QCOMPARE(calls.size(), 1);
  *call = calls[0];
}

}  // namespace

class SendTest : public QObject {
  Q_OBJECT

 private:
  ScratchHome home_;

  QString LogPath() const { return home_.RuntimeDir() + QStringLiteral("/Quendra/tester.log"); }
  QString ArchivePath() const { return LogPath() + QStringLiteral(".zip"); }

  static void SetOverride(const QString& address) {
    QSettings settings(QStringLiteral("Quendra"), QStringLiteral("Revizerar"));
    if (address.isEmpty()) settings.remove(QStringLiteral("Account/xQdnCustomerSupportMail"));
    else settings.setValue(QStringLiteral("Account/xQdnCustomerSupportMail"), address);
    settings.sync();
  }

  static SupportSendOptions Options(const QString& url) {
    SupportSendOptions options;
    options.uploadUrl = url;
    options.mailWaitMs = 10000;
    return options;
  }

 private Q_SLOTS:
  void initTestCase() {
    // Settings and report folder of a user of our own, before anything reads them.
    QVERIFY(home_.Enter());
  }

  void init() {
    SetOverride(QString());
    QFile::remove(ArchivePath());
  }

  void uploadCarriesEveryField_data() {
    QTest::addColumn<ReportInfo>("info");
    QTest::addColumn<QString>("log");
    QTest::addColumn<QStringList>("absent");  // fields that must not be sent
    QTest::newRow("all contact data, description gets the phone")
        << ReportInfo{QStringLiteral("ignored"), QStringLiteral("Иван Петров"), QStringLiteral("ivan@example.com"),
                      QStringLiteral("+7 900 000"), QStringLiteral("Звук пропадает 😀")}
        << kLog << QStringList();
    QTest::newRow("phone without description is not sent; empty log")
        << ReportInfo{{}, {}, {}, QStringLiteral("+7 900 000"), {}} << QString()
        << QStringList{QStringLiteral("description"), QStringLiteral("email"), QStringLiteral("realName")};
  }
  void uploadCarriesEveryField() {
    QFETCH(ReportInfo, info);
    QFETCH(QString, log);
    QFETCH(QStringList, absent);
    MailStandIn stand_in;
    UploadPeer peer(QStringLiteral("ok"), home_.Path());
    QVERIFY(peer.Port() > 0);

    const SupportSendResult result = SendToSupport(log, info, Options(peer.Url()));
    QCOMPARE(result.road, SupportRoad::kUpload);
    QVERIFY(result.delivered);
    QVERIFY(!result.overrideTried);
    QCOMPARE(result.logPath, LogPath());
    QCOMPARE(result.attachment, ArchivePath());
    QCOMPARE(stand_in.Calls().size(), 0);

    const QList<QJsonObject> requests = peer.Requests();
    QCOMPARE(requests.size(), 1);
    const QJsonObject& request = requests[0];
    QCOMPARE(request.value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
    QCOMPARE(request.value(QStringLiteral("target")).toString(), QStringLiteral("/talkwend/bug/issue"));
    QVERIFY2(request.value(QStringLiteral("errors")).toArray().isEmpty(), qPrintable(QJsonDocument(request).toJson()));

    QVariantMap expected{
        {QStringLiteral("subject"), QStringLiteral("tester-") + ResourceString(10005)},
        {QStringLiteral("description"), info.description + QStringLiteral("\r\nPhone: ") + info.phone},
        {QStringLiteral("email"), info.email},
        {QStringLiteral("realName"), info.realName},
        {QStringLiteral("talkwend_version"), Resources().VersionText()},
        {QStringLiteral("user_os"), SystemInfo::GetOsName()},
        {QStringLiteral("user_lang"), SystemInfo::GetLanguage()},
        {QStringLiteral("user_timezone"), SystemInfo::GetTimeZone()},
        {QStringLiteral("customer_id"), ResourceString(10005)},
    };
    for (const QString& name : absent) expected.remove(name);
    QVariantMap fields = request.value(QStringLiteral("fields")).toObject().toVariantMap();
    // Memory and counts move between two looks; the shape and the adapters do not.
    const QString hardware = fields.take(QStringLiteral("hardware")).toString();
    static const QRegularExpression shape(QStringLiteral(
        "^Processor: \\S+ \\d+ core\r\nMemory: used \\d+Mb, total \\d+Mb, available \\d+Mb\r\n"
        "Counts: handle \\d+, process \\d+, thread \\d+\r\nNetwork:\r\n\t"));
    QVERIFY2(shape.match(hardware).hasMatch(), qPrintable(hardware));
    QVERIFY(hardware.endsWith(SystemInfo::GetHardware().section(QStringLiteral("Network:"), 1)));
    QCOMPARE(fields, expected);

    QJsonObject file;
    VerifyLogPart(request, ArchivePath(), QStringLiteral("application/zip"), &file);
    if (QTest::currentTestFailed()) return;
    VerifyArchive(file.value(QStringLiteral("zip")).toObject(), log);

    // The archive is gone, the report log file stays with the log's bytes.
    QVERIFY(!QFile::exists(ArchivePath()));
    QCOMPARE(ReadAll(LogPath()), log.toUtf8());
  }

  // When no archive can be made, the report log file itself is attached, as
  // text, and it stays after the action like always.
  void withoutArchiveTheLogIsAttached() {
    MailStandIn stand_in;
    UploadPeer peer(QStringLiteral("ok"), home_.Path());
    QVERIFY(peer.Port() > 0);
    // A folder in the archive's place: the archive cannot be created.
    QVERIFY(QDir().mkpath(ArchivePath()));
    const SupportSendResult result = SendToSupport(kLog, ReportInfo{}, Options(peer.Url()));
    QVERIFY(QDir().rmdir(ArchivePath()));
    QCOMPARE(result.road, SupportRoad::kUpload);
    QVERIFY(result.delivered);
    QCOMPARE(result.attachment, LogPath());
    const QList<QJsonObject> requests = peer.Requests();
    QCOMPARE(requests.size(), 1);
    QJsonObject file;
    VerifyLogPart(requests[0], LogPath(), QStringLiteral("text/plain"), &file);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(QByteArray::fromHex(file.value(QStringLiteral("data_hex")).toString().toLatin1()), kLog.toUtf8());
    QCOMPARE(ReadAll(LogPath()), kLog.toUtf8());
  }

  void failedUploadGoesToSupportMail_data() {
    QTest::addColumn<QString>("server");  // the receiver's answer, or how the address fails
    QTest::addColumn<int>("requests");
    QTest::newRow("status 500") << QStringLiteral("error") << 1;
    QTest::newRow("200 with an empty body") << QStringLiteral("empty") << 1;
    QTest::newRow("connection refused") << QStringLiteral("refused") << 0;
    QTest::newRow("address that is no URL") << QStringLiteral("no-url") << 0;
  }
  void failedUploadGoesToSupportMail() {
    QFETCH(QString, server);
    QFETCH(int, requests);
    MailStandIn stand_in;
    UploadPeer peer(server == u"error" || server == u"empty" ? server : QStringLiteral("ok"), home_.Path());
    QVERIFY(peer.Port() > 0);
    QString url = peer.Url();
    if (server == u"refused") peer.Stop();
    if (server == u"no-url") url = QStringLiteral("support upload");

    const ReportInfo info{{}, QStringLiteral("Иван"), QStringLiteral("ivan@example.com"), {}, {}};
    const SupportSendResult result = SendToSupport(kLog, info, Options(url));
    QCOMPARE(result.road, SupportRoad::kSupportMail);
    QVERIFY(result.delivered);
    QVERIFY(result.uploadTried);
    QCOMPARE(peer.Requests().size(), requests);

    const auto calls = stand_in.Calls();
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls[0].Value(QStringLiteral("--to")), ResourceString(10003));
    QCOMPARE(calls[0].Value(QStringLiteral("--subject")), QStringLiteral("tester-") + ResourceString(10005));
    QVERIFY(calls[0].Value(QStringLiteral("--body")).startsWith(QStringLiteral("From: ivan@example.com\nVersion: ")));
    QCOMPARE(calls[0].attachmentCopies.size(), 1);
    VerifyArchive(InspectZip(calls[0].attachmentCopies[0]), kLog);
    // Handed to the mail client, which reads it when the user sends: kept.
    QVERIFY(QFile::exists(ArchivePath()));
  }

  void emptyBrandUploadAddressGoesToSupportMail() {
    // A brand bundle whose upload address is empty.
    QTemporaryDir bundle;
    QList<QByteArray> lines = ReadAll(QStringLiteral(REVIZERAR_SOURCE_DIR "/resources/bundle/strings.txt")).split('\n');
    for (QByteArray& line : lines) {
      if (line.startsWith("10002 ")) line = "10002 \"\"";
    }
    const QByteArray strings = lines.join('\n');
    QFile out(bundle.filePath(QStringLiteral("strings.txt")));
    QVERIFY(out.open(QIODevice::WriteOnly) && out.write(strings) == strings.size());
    out.close();
    QVERIFY(QFile::copy(QStringLiteral(REVIZERAR_BINARY_DIR "/resources/bundle/version.txt"),
                        bundle.filePath(QStringLiteral("version.txt"))));
    QString error;
    std::unique_ptr<ResourceSource> source = ResourceSource::Open(bundle.path(), &error);
    QVERIFY2(source, qPrintable(error));
    QCOMPARE(source->String(10002), QString());
    SetResources(std::move(source));

    MailStandIn stand_in;
    const SupportSendResult result = SendToSupport(kLog, ReportInfo{}, Options(QString()));
    SetResources(ResourceSource::Open(QStringLiteral(":/revizerar"), nullptr));
    QCOMPARE(result.road, SupportRoad::kSupportMail);
    QVERIFY(result.delivered);
    QCOMPARE(stand_in.Calls().size(), 1);
  }

  void overrideMailOnly() {
    MailStandIn stand_in;
    UploadPeer peer(QStringLiteral("ok"), home_.Path());
    SetOverride(QStringLiteral("  override@quendra.example "));
    const SupportSendResult result = SendToSupport(kLog, ReportInfo{}, Options(peer.Url()));
    MailStandIn::Call call;
    VerifyOverrideMailOnly(result, peer, stand_in, &call);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(call.Value(QStringLiteral("--to")), QStringLiteral("override@quendra.example"));
    VerifyArchive(InspectZip(call.attachmentCopies.value(0)), kLog);
  }

  // The hand-over runs the mail client itself when none is running and stays
  // while its compose window is open. Still running at the end of the wait, it
  // has the message: no upload, no second mail, and the archive stays for the
  // client to attach when the user sends.
  void handOverStillRunningIsDelivered() {
    MailStandIn stand_in;
    stand_in.SetMode("compose");
    UploadPeer peer(QStringLiteral("ok"), home_.Path());
    SetOverride(QStringLiteral("override@quendra.example"));
    SupportSendOptions options = Options(peer.Url());
    options.mailWaitMs = 500;
    const SupportSendResult result = SendToSupport(kLog, ReportInfo{}, options);
    MailStandIn::Call call;
    VerifyOverrideMailOnly(result, peer, stand_in, &call);
    if (QTest::currentTestFailed()) return;
    QVERIFY2(::kill(static_cast<pid_t>(call.pid), 0) == 0, "the hand-over is left running");
    QVERIFY(QFile::exists(ArchivePath()));
    // It ends by itself and is collected: no zombie stays behind.
    QTRY_VERIFY_WITH_TIMEOUT(::kill(static_cast<pid_t>(call.pid), 0) != 0, 10000);
    QVERIFY(QFile::exists(ArchivePath()));
  }

  void failedOverrideMailThenUpload() {
    MailStandIn stand_in;
    stand_in.SetMode("fail:3");
    UploadPeer peer(QStringLiteral("ok"), home_.Path());
    SetOverride(QStringLiteral("override@quendra.example"));
    const SupportSendResult result = SendToSupport(kLog, ReportInfo{}, Options(peer.Url()));
    QCOMPARE(result.road, SupportRoad::kUpload);
    QVERIFY(result.delivered);
    QVERIFY(result.overrideTried);
    QCOMPARE(stand_in.Calls().size(), 1);
    QCOMPARE(peer.Requests().size(), 1);
    QVERIFY(!QFile::exists(ArchivePath()));
  }

  void everyRoadFails() {
    MailStandIn stand_in;
    stand_in.SetMode("fail:4");
    UploadPeer peer(QStringLiteral("error"), home_.Path());
    const SupportSendResult result = SendToSupport(kLog, ReportInfo{}, Options(peer.Url()));
    QCOMPARE(result.road, SupportRoad::kSupportMail);
    QVERIFY(!result.delivered);
    QCOMPARE(stand_in.Calls().size(), 1);
    // Nobody holds the archive any more; the log stays.
    QVERIFY(!QFile::exists(ArchivePath()));
    QCOMPARE(ReadAll(LogPath()), kLog.toUtf8());
  }

  void nothingSentWithoutAPrivateFolder() {
    MailStandIn stand_in;
    UploadPeer peer(QStringLiteral("ok"), home_.Path());
    QTemporaryDir scratch;
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv tmp("TMPDIR", scratch.filePath(QStringLiteral("missing")).toUtf8());
    const SupportSendResult result = SendToSupport(kLog, ReportInfo{}, Options(peer.Url()));
    QCOMPARE(result.road, SupportRoad::kNone);
    QVERIFY(!result.delivered);
    QCOMPARE(result.logPath, QString());
    QCOMPARE(stand_in.Calls().size(), 0);
    QCOMPARE(peer.Requests().size(), 0);
  }

  void cleanupTestCase() { SetOverride(QString()); }
};

QTEST_GUILESS_MAIN(SendTest)
#include "delivery_send_test.moc"
