// The judgement of SIP checks by cause, the cross-checks after the walk and
// the sound quality of a call, on constructed module findings, statistics
// texts and result lists. The faults themselves are produced for real in
// tests/sip/diagnosis_lab_test.cpp; here every cause and every bad figure is
// reached, which a real peer cannot all be made to give.
#include "engine/check_worker.h"
#include "engine/evaluators.h"
#include "engine/resources.h"
#include "media/sound_quality.h"
#include "sip/sip_evaluators.h"
#include "sip/sip_findings.h"

#include <QTest>

#include <cmath>
#include <map>

namespace {

using Diagnostic::LargeUdpOutcome;
using Diagnostic::SipCause;
using Stats = std::map<QString, QString>;
using namespace Qt::StringLiterals;

// A SIP check whose run already happened: it hands the evaluator what was set.
class FinishedSipCheck : public Diagnostic::Module, public Diagnostic::SipFindings {
 public:
  // Constructed without a parent. Every answer comes from a public field or a fixed text, so a
  // test sets the fields first and then evaluates. The fixed host sip.test, the error text and the
  // bad-response detail reappear word for word in the expected recommendations.
  FinishedSipCheck() : Diagnostic::Module(nullptr) {}
  // Run and Result both return outcome, so the evaluator sees the same pass or fail whichever one
  // it asks.
  bool Run() override { return outcome; }
  void Stop() override {}
  bool Result() const override { return outcome; }
  QString Title() const override { return QStringLiteral("Проверка вызова SIP UDP"); }
  SipCause Cause() const override { return cause; }
  bool IsUdp() const override { return udp; }
  bool HasMedia() const override { return media; }
  QString ServiceHost() const override { return QStringLiteral("sip.test"); }
  QString FinalStatusLine() const override { return status_line; }
  QString ErrorText() const override { return QStringLiteral("Network is unreachable"); }
  QString BadResponseDetail() const override { return QStringLiteral("the 2xx has no Contact"); }
  const Stats& Statistics() const override { return statistics; }
  LargeUdpOutcome LargeUdp() const override { return large_udp; }
  uint32_t LateAnswerMs() const override { return late_answer_ms; }
  Diagnostic::SipPathFindings Path() const override { return path; }

  // The defaults describe a failed UDP signalling check with no answer, no media, no large-UDP
  // attempt and empty path findings. Each test overrides only what its case needs.
  bool outcome = false;
  SipCause cause = SipCause::NoAnswer;
  bool udp = true;
  bool media = false;
  QString status_line;
  Stats statistics;
  LargeUdpOutcome large_udp = LargeUdpOutcome::NotTried;
  uint32_t late_answer_ms = 0;
  Diagnostic::SipPathFindings path;
};

// The module is shared with the node, so the test may still read it after.
ResultList Evaluate(const std::shared_ptr<FinishedSipCheck>& check) {
  // A fresh worker on each call, so results of an earlier evaluation never carry over. EvaluateSip
  // adds its rows to the worker, and that list is returned as the rows of this one module.
  CheckWorker worker(nullptr);
  CheckNode node;
  node.module = check;
  EvaluateSip(worker, node);
  return worker.Results();
}

// Figures of an untroubled echo call: no loss, the whole echo returned, and low jitter and round
// trip. The tests expect it to rate Good at MOS 4.4. Faulty calls are derived from it with With
// and Without.
Stats GoodCall() {
  return {{QStringLiteral("AUDIO_BYTES_SENT"), QStringLiteral("144000")},
          {QStringLiteral("AUDIO_BYTES_RECEIVED"), QStringLiteral("143840")},
          {QStringLiteral("AUDIO_PACKETS_RECEIVED"), QStringLiteral("899")},
          {QStringLiteral("AUDIO_PACKETS_LOST"), QStringLiteral("0")},
          {QStringLiteral("AUDIO_LOSS_PERCENT"), QStringLiteral("0")},
          {QStringLiteral("AUDIO_JITTER_MS"), QStringLiteral("2")},
          {QStringLiteral("AUDIO_RTT_MEDIAN_MS"), QStringLiteral("30")},
          {QStringLiteral("AUDIO_ECHO_RETURNED_PERCENT"), QStringLiteral("100")}};
}

// Takes the map by value, so the caller's map is left as it was. An existing key is overwritten
// and a new one is added. Calls nest to set several keys.
Stats With(Stats stats, const char16_t* key, const QString& value) {
  stats[QString::fromUtf16(key)] = value;
  return stats;
}

// Erasing a key that is absent leaves the map unchanged, so this can be applied to any statistics.
Stats Without(Stats stats, const char16_t* key) {
  stats.erase(QString::fromUtf16(key));
  return stats;
}

// Builds a row for the cross-checks. Every non-good row gets the recommendation "before". A row
// still expected to start with "before" shows the cross-check left its advice alone, while any
// other expected text shows the advice was replaced.
std::shared_ptr<ResultItem> Item(Rating rating, const QString& check, const QString& cause,
                                 const QString& title = QString()) {
  auto item = std::make_shared<ResultItem>();
  item->rating = rating;
  item->check = check;
  item->cause = cause;
  item->title = title;
  item->recommendation = rating == Rating::Good ? QString() : QStringLiteral("before");
  return item;
}

}  // namespace

// These declarations let QTest data columns and QFETCH carry the cause enum, the statistics map
// and the result list.
Q_DECLARE_METATYPE(SipCause)
Q_DECLARE_METATYPE(Stats)
Q_DECLARE_METATYPE(ResultList)

class DiagnosisTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void FailedCheckIsAdvisedByItsCause_data();
  void FailedCheckIsAdvisedByItsCause();
  void PassedCallAddsSoundQualityLast();
  void LargeUdpMessageWithoutAnswerIsAWarning();
  void RewritingRouterIsAWarningBeforeTheCheck_data();
  void RewritingRouterIsAWarningBeforeTheCheck();
  void SoundQualityFromStatistics_data();
  void SoundQualityFromStatistics();
  void SoundItemNamesTheDirection_data();
  void SoundItemNamesTheDirection();
  void MosStaysWithinItsScale();
  void CrossChecks_data();
  void CrossChecks();
};

// One row per cause: the code the item must carry and how its recommendation must begin. The
// transport flag matters only where the text names UDP or TCP.
void DiagnosisTest::FailedCheckIsAdvisedByItsCause_data() {
  QTest::addColumn<SipCause>("cause");
  QTest::addColumn<bool>("udp");
  QTest::addColumn<QString>("code");
  QTest::addColumn<QString>("advice");  // the start of the recommendation

  QTest::newRow("no RTP back: the RTP port range text, exactly where it is true")
      << SipCause::RtpNoneReceived << true << u"rtp-none-received"_s << ResourceString(1040);
  QTest::newRow("no answer over UDP names UDP")
      << SipCause::NoAnswer << true << u"sip-no-answer"_s << u"Сервер SIP sip.test не ответил по UDP"_s;
  // The connection was set up: the text says the server took it, and sends nobody to the firewall.
  QTest::newRow("no answer over TCP: the server took the connection and stayed silent")
      << SipCause::NoAnswer << false << u"sip-no-answer"_s
      << u"Сервер SIP sip.test принял соединение по TCP, но так и не ответил на вызов. Соединение установлено, "
         u"значит, брандмауэр и порт 5060 здесь ни при чём"_s;
  // The test function sets 5050 ms only for this row. 5.05 s rounded to a tenth is 5,1, written
  // with a decimal comma, and it also becomes the item's value.
  QTest::newRow("a late answer gives the measured time, rounded to a tenth")
      << SipCause::SlowAnswer << true << u"sip-slow-answer"_s
      << u"Сервер SIP sip.test ответил через 5,1 с по UDP, а ответ должен приходить за 3 с."_s;
  QTest::newRow("refused names the transport")
      << SipCause::Refused << false << u"sip-refused"_s
      << u"Сервер SIP sip.test отказал в соединении на порт 5060 по TCP"_s;
  QTest::newRow("handshake timed out") << SipCause::ConnectTimedOut << false << u"sip-connect-timeout"_s
                                       << u"Сервер SIP sip.test не ответил по TCP"_s;
  QTest::newRow("name not resolved") << SipCause::NameNotResolved << true << u"sip-name-not-resolved"_s
                                     << u"Не найден IP адрес сервера SIP sip.test"_s;
  // The text from ErrorText is quoted after the colon.
  QTest::newRow("other socket error carries the system's text")
      << SipCause::NetworkError << true << u"sip-network-error"_s
      << u"Не удалось связаться с сервером SIP sip.test: Network is unreachable."_s;
  QTest::newRow("authentication rejected names the brand's support")
      << SipCause::AuthRejected << true << u"sip-auth-rejected"_s << u"Сервер отклонил учетную запись эхо-теста"_s;
  // The status line quoted here is the one the test function sets for every row.
  QTest::newRow("another final response keeps its status line")
      << SipCause::FinalResponse << true << u"sip-final-response"_s
      << u"Сервер SIP ответил на вызов отказом: SIP/2.0 486 Busy Here."_s;
  // The detail after the colon is the fixed BadResponseDetail text.
  QTest::newRow("an answer the call cannot follow names what was wrong")
      << SipCause::BadResponse << true << u"sip-bad-response"_s
      << u"Сервер SIP ответил так, что вызов невозможно продолжить: the 2xx has no Contact."_s;
  QTest::newRow("far end ended the call") << SipCause::EndedByPeer << true << u"sip-ended-by-peer"_s
                                          << u"Сервер завершил вызов раньше времени"_s;
  QTest::newRow("connection lost") << SipCause::ConnectionLost << false << u"sip-connection-lost"_s
                                   << u"Соединение с сервером SIP sip.test оборвалось"_s;
  QTest::newRow("media engine missing: reinstall")
      << SipCause::MediaEngineMissing << true << u"media-engine-missing"_s << ResourceString(2010);
  QTest::newRow("no sound device") << SipCause::MediaDeviceMissing << true << u"media-device-missing"_s
                                   << ResourceString(2011);
  QTest::newRow("media engine refused a step") << SipCause::MediaEngineFailed << true << u"media-engine-failed"_s
                                               << ResourceString(2012);
  QTest::newRow("sound came back but none was sent") << SipCause::RtpNoneSent << true << u"rtp-none-sent"_s
                                                     << ResourceString(2013);
  // Passed on a module whose outcome is false: the item is still an Error and carries the code ok.
  // It falls back to the RTP text of the first row.
  QTest::newRow("a failed module that tells no cause gets the RTP text as before")
      << SipCause::Passed << true << u"ok"_s << ResourceString(1040);
}

// Each row evaluates one failed module and expects exactly one Error row, titled as the check.
void DiagnosisTest::FailedCheckIsAdvisedByItsCause() {
  QFETCH(SipCause, cause);
  QFETCH(bool, udp);
  QFETCH(QString, code);
  QFETCH(QString, advice);
  auto check = std::make_shared<FinishedSipCheck>();
  check->cause = cause;
  check->udp = udp;
  check->status_line = QStringLiteral("SIP/2.0 486 Busy Here");
  check->media = true;
  check->statistics = GoodCall();  // a failed call never gets a sound quality item
  // Only the SlowAnswer row has a measured delay, so every other row expects an empty value.
  check->late_answer_ms = cause == SipCause::SlowAnswer ? 5050 : 0;
  const ResultList items = Evaluate(check);
  QCOMPARE(items.size(), size_t(1));
  QCOMPARE(items[0]->rating, Rating::Error);
  QCOMPARE(items[0]->title, check->Title());
  QCOMPARE(items[0]->cause, code);
  QVERIFY2(items[0]->recommendation.startsWith(advice), qPrintable(items[0]->recommendation));
  QCOMPARE(items[0]->value, cause == SipCause::SlowAnswer ? u"5,1 с"_s : QString());
  // Every cause except the two that expect the RTP text must get a recommendation that differs
  // from it.
  if (cause != SipCause::RtpNoneReceived && cause != SipCause::Passed) {
    QVERIFY(items[0]->recommendation != ResourceString(1040));
  }
}

// A passing call with media yields the check's Good row followed by the sound row. The overall
// rating is checked for a clean and for a lossy call.
void DiagnosisTest::PassedCallAddsSoundQualityLast() {
  auto check = std::make_shared<FinishedSipCheck>();
  check->outcome = true;
  check->cause = SipCause::Passed;
  check->media = true;
  check->statistics = GoodCall();
  ResultList items = Evaluate(check);
  QCOMPARE(items.size(), size_t(2));
  QCOMPARE(items[0]->rating, Rating::Good);
  QCOMPARE(items[0]->cause, QStringLiteral("ok"));
  QVERIFY(items[0]->recommendation.isEmpty());
  QCOMPARE(items[1]->title, QStringLiteral("Качество звука"));
  QCOMPARE(items[1]->rating, Rating::Good);
  // GoodCall rates MOS 4.4, shown with one decimal.
  QCOMPARE(items[1]->value, QStringLiteral("MOS 4.4"));
  QVERIFY(items[1]->recommendation.isEmpty());
  QCOMPARE(OverallRating(items), Rating::Good);

  // 30 % lost out and back: the sound item is the last one, so its Error is the run's.
  auto lossy = std::make_shared<FinishedSipCheck>();
  lossy->outcome = true;
  lossy->cause = SipCause::Passed;
  lossy->media = true;
  // Only the loss share changes. 30 % out and back is expected to pull the sound row to Error with
  // the cause sound-quality-poor, and its recommendation names the share lost.
  lossy->statistics = With(GoodCall(), u"AUDIO_LOSS_PERCENT", QStringLiteral("30"));
  items = Evaluate(lossy);
  QCOMPARE(items.size(), size_t(2));
  QCOMPARE(items[1]->rating, Rating::Error);
  QCOMPARE(items[1]->cause, QStringLiteral("sound-quality-poor"));
  QVERIFY2(items[1]->recommendation.startsWith(QStringLiteral("Качество звука снижено. Причины: потеряно 30% звука в обе стороны.")),
           qPrintable(items[1]->recommendation));
  QCOMPARE(OverallRating(items), Rating::Error);

  // A connection check (no media) and a call whose figures say nothing of loss add none.
  auto signalling = std::make_shared<FinishedSipCheck>();
  signalling->outcome = true;
  signalling->cause = SipCause::Passed;
  signalling->statistics = GoodCall();
  // No media: even good statistics add no sound row.
  QCOMPARE(Evaluate(signalling).size(), size_t(1));
  auto silent = std::make_shared<FinishedSipCheck>();
  silent->outcome = true;
  silent->cause = SipCause::Passed;
  silent->media = true;
  // Only byte counts are given. Nothing states loss, echo share or packets, so no sound row is
  // added.
  silent->statistics = {{QStringLiteral("AUDIO_BYTES_SENT"), QStringLiteral("100")},
                        {QStringLiteral("AUDIO_BYTES_RECEIVED"), QStringLiteral("100")}};
  QCOMPARE(Evaluate(silent).size(), size_t(1));
}

// A passing signalling check whose large UDP message got no answer is expected to add a Warning
// after its Good row, advising TCP.
void DiagnosisTest::LargeUdpMessageWithoutAnswerIsAWarning() {
  auto check = std::make_shared<FinishedSipCheck>();
  check->outcome = true;
  check->cause = SipCause::Passed;
  check->large_udp = LargeUdpOutcome::Unanswered;
  const ResultList items = Evaluate(check);
  QCOMPARE(items.size(), size_t(2));
  QCOMPARE(items[1]->rating, Rating::Warning);
  QCOMPARE(items[1]->title, QStringLiteral("Фрагментированные UDP-пакеты не проходят"));
  QCOMPARE(items[1]->cause, QStringLiteral("udp-fragments-dropped"));
  QVERIFY(items[1]->recommendation.contains(QStringLiteral("TCP")));
  // A warning with a recommendation makes a good run satisfactory, as any would.
  QCOMPARE(OverallRating(items), Rating::Satisfactory);
}

// Both rows expect the rewritten entries in their given order, joined by semicolons, with the
// transport of the check named. Only the UDP text is later checked to offer TCP.
void DiagnosisTest::RewritingRouterIsAWarningBeforeTheCheck_data() {
  QTest::addColumn<bool>("udp");
  QTest::addColumn<bool>("outcome");
  QTest::addColumn<QString>("advice");
  QTest::newRow("UDP check that passed: switch SIP ALG off or use TCP")
      << true << true << u"По пути к серверу SIP-сообщения проверки по UDP были изменены: Via 10.0.0.2:5060 → "
                         u"203.0.113.7:5060; SDP c= 10.0.0.2 → 203.0.113.7. Так работает функция SIP ALG роутера"_s;
  QTest::newRow("TCP check that failed: the warning stays before the error, TCP is not offered as the fix")
      << false << false << u"По пути к серверу SIP-сообщения проверки по TCP были изменены: Via 10.0.0.2:5060 → "
                           u"203.0.113.7:5060; SDP c= 10.0.0.2 → 203.0.113.7. Так работает функция SIP ALG роутера"_s;
}

void DiagnosisTest::RewritingRouterIsAWarningBeforeTheCheck() {
  QFETCH(bool, udp);
  QFETCH(bool, outcome);
  QFETCH(QString, advice);
  auto check = std::make_shared<FinishedSipCheck>();
  check->outcome = outcome;
  check->cause = outcome ? SipCause::Passed : SipCause::FinalResponse;
  check->udp = udp;
  check->path.mirrored = true;
  check->path.behind_nat = true;
  // Each entry reads as a before and after of one header or SDP field. The expected texts keep
  // this order.
  check->path.rewritten = {u"Via 10.0.0.2:5060 → 203.0.113.7:5060"_s, u"SDP c= 10.0.0.2 → 203.0.113.7"_s};
  ResultList items = Evaluate(check);
  // The warning comes first and the check's own row second, whether the check passed or failed.
  QCOMPARE(items.size(), size_t(2));
  QCOMPARE(items[0]->rating, Rating::Warning);
  QCOMPARE(items[0]->title, u"Роутер изменяет SIP-сообщения (SIP ALG)"_s);
  QCOMPARE(items[0]->cause, u"sip-alg-detected"_s);
  // The value lists the label of each rewritten entry, the text before its first address: Via and
  // SDP c=.
  QCOMPARE(items[0]->value, u"Via, SDP c="_s);
  QVERIFY2(items[0]->recommendation.startsWith(advice), qPrintable(items[0]->recommendation));
  // Only a UDP check is advised to move to TCP. A TCP check would otherwise be sent to the
  // transport it already used.
  QCOMPARE(items[0]->recommendation.contains(u"транспорт TCP"_s), udp);
  QCOMPARE(items[1]->rating, outcome ? Rating::Good : Rating::Error);
  QCOMPARE(OverallRating(items), outcome ? Rating::Satisfactory : Rating::Error);
  // The cross-check takes the warning for no row of the call itself.
  for (auto& item : items) item->check = udp ? u"sip-udp"_s : u"sip-tcp"_s;
  CrossCheckResults(items, u"sip.test"_s);
  QCOMPARE(items[0]->cause, u"sip-alg-detected"_s);
  QCOMPARE(items[0]->rating, Rating::Warning);
}

// Each row gives a statistics text and either the MOS range it must fall in or that no assessment
// is made at all.
void DiagnosisTest::SoundQualityFromStatistics_data() {
  QTest::addColumn<Stats>("statistics");
  QTest::addColumn<bool>("assessed");
  QTest::addColumn<double>("minMos");
  QTest::addColumn<double>("maxMos");

  QTest::newRow("clean call") << GoodCall() << true << 4.3 << 4.5;
  // The loss of an echo is out and back: the model rates one way's share of it.
  QTest::newRow("3 % lost out and back stays good")
      << With(GoodCall(), u"AUDIO_LOSS_PERCENT", QStringLiteral("3")) << true << 4.2 << 4.4;
  QTest::newRow("15 % lost out and back is satisfactory at best")
      << With(GoodCall(), u"AUDIO_LOSS_PERCENT", QStringLiteral("15")) << true << 3.4 << 3.9;
  QTest::newRow("30 % lost out and back is poor")
      << With(GoodCall(), u"AUDIO_LOSS_PERCENT", QStringLiteral("30")) << true << 1.0 << 3.5;
  QTest::newRow("100 % loss is the bottom of the scale, not below")
      << With(GoodCall(), u"AUDIO_LOSS_PERCENT", QStringLiteral("100")) << true << 1.0 << 1.3;
  // Without the percentage, 300 lost against 700 received is 300 of 1000 packets, 30 %. That is
  // expected to land in the same poor range as the 30 % row.
  QTest::newRow("loss from the packet counts when the percentage is missing")
      << With(With(Without(GoodCall(), u"AUDIO_LOSS_PERCENT"), u"AUDIO_PACKETS_LOST", QStringLiteral("300")),
              u"AUDIO_PACKETS_RECEIVED", QStringLiteral("700"))
      << true << 1.0 << 3.5;
  // 120 late and 120 concealed frames are set against 780 played, with none skipped. The loss
  // counted from them is expected to reach the poor range.
  QTest::newRow("frames too late for the jitter buffer count as lost")
      << With(With(With(With(GoodCall(), u"AUDIO_FRAMES_PLAYED", QStringLiteral("780")), u"AUDIO_FRAMES_CONCEALED",
                        QStringLiteral("120")),
                   u"AUDIO_FRAMES_LATE", QStringLiteral("120")),
              u"AUDIO_FRAMES_SKIPPED", QStringLiteral("0"))
      << true << 1.0 << 3.5;
  // 200 failed sends next to 800 sent are expected to pull the call into the poor range.
  QTest::newRow("packets this computer could not send count as lost")
      << With(With(GoodCall(), u"AUDIO_PACKETS_SENT", QStringLiteral("800")), u"AUDIO_PACKETS_SEND_FAILED",
              QStringLiteral("200"))
      << true << 1.0 << 3.5;
  // The inputs the engine states are rated as they are: 95 ms one way,
  // 10 % lost in bursts (BurstR 2) is R 61.6, MOS 3.2, whatever else the text says.
  QTest::newRow("the engine's stated inputs")
      << With(With(With(With(GoodCall(), u"AUDIO_EMODEL_DELAY_MS", QStringLiteral("95")), u"AUDIO_EMODEL_PPL_PERCENT",
                        QStringLiteral("10")),
                   u"AUDIO_EMODEL_BURST_R", QStringLiteral("2")),
              u"AUDIO_EMODEL_BPL", QStringLiteral("25.1"))
      << true << 3.2 << 3.2;
  // 80 % of the echo returned leaves 20 % that never came back, which is expected in the poor
  // range.
  QTest::newRow("sound that did not come back counts as lost")
      << With(GoodCall(), u"AUDIO_ECHO_RETURNED_PERCENT", QStringLiteral("80")) << true << 1.0 << 3.5;
  // A 900 ms round trip with no loss: the range 2.0 to 3.6 stays clear of both ends of the scale.
  QTest::newRow("a long round trip lowers it")
      << With(GoodCall(), u"AUDIO_RTT_MEDIAN_MS", QStringLiteral("900")) << true << 2.0 << 3.6;
  // The loss text is not a number and is ignored. The 100 % echo share still gives a loss figure,
  // so the call rates as clean.
  QTest::newRow("non-numeric loss with the echo share known")
      << With(GoodCall(), u"AUDIO_LOSS_PERCENT", QStringLiteral("lots")) << true << 4.3 << 4.5;
  // Jitter of -3 ms, a NaN round trip, a loss of 1e400 (beyond the range of a double) and an
  // infinite lost count are all dropped. The remaining GoodCall figures rate the call as clean.
  QTest::newRow("negative, NaN, infinite and huge figures are left out")
      << With(With(With(With(GoodCall(), u"AUDIO_JITTER_MS", QStringLiteral("-3")), u"AUDIO_RTT_MEDIAN_MS",
                        QStringLiteral("nan")),
                   u"AUDIO_LOSS_PERCENT", QStringLiteral("1e400")),
              u"AUDIO_PACKETS_LOST", QStringLiteral("inf"))
      << true << 4.3 << 4.5;
  // A loss of 250 % and an echo share of -1 are both out of range, and jitter alone states no
  // loss, so nothing is assessed.
  QTest::newRow("nothing tells the loss: no item")
      << Stats{{QStringLiteral("AUDIO_LOSS_PERCENT"), QStringLiteral("250")},
               {QStringLiteral("AUDIO_ECHO_RETURNED_PERCENT"), QStringLiteral("-1")},
               {QStringLiteral("AUDIO_JITTER_MS"), QStringLiteral("4")}}
      << false << 0.0 << 0.0;
  // Zero packets received and zero lost give no share to rate.
  QTest::newRow("zero packets either way: no item")
      << Stats{{QStringLiteral("AUDIO_PACKETS_RECEIVED"), QStringLiteral("0")},
               {QStringLiteral("AUDIO_PACKETS_LOST"), QStringLiteral("0")}}
      << false << 0.0 << 0.0;
  // With no figures at all, no assessment is made.
  QTest::newRow("empty statistics: no item") << Stats{} << false << 0.0 << 0.0;
}

// Calls the assessment directly, without a worker. It checks the MOS range, that the MOS is
// finite, and that the R factor stays within 0 to 100. The MOS is held at one decimal, so a range
// such as 3.2 to 3.2 in the data is an exact match.
void DiagnosisTest::SoundQualityFromStatistics() {
  QFETCH(Stats, statistics);
  QFETCH(bool, assessed);
  QFETCH(double, minMos);
  QFETCH(double, maxMos);
  const std::optional<SoundQuality> quality = AssessSoundQuality(statistics);
  QCOMPARE(quality.has_value(), assessed);
  if (!quality) return;
  QVERIFY(std::isfinite(quality->mos));
  QVERIFY2(quality->mos >= minMos && quality->mos <= maxMos, qPrintable(QString::number(quality->mos)));
  QVERIFY(quality->r_factor >= 0.0 && quality->r_factor <= 100.0);
  // Shown with one decimal, the value is what the rating was judged on.
  QCOMPARE(quality->mos, std::round(quality->mos * 10.0) / 10.0);
}

// Shares are rounded to whole percents in the text. Uplink 5.9 and downlink 0.1 give 6 % up and
// nothing down. Downlink 6.2 gives 6 %. 2.4 and 3.6 give 2 % and 4 %, with the larger listed
// first.
void DiagnosisTest::SoundItemNamesTheDirection_data() {
  QTest::addColumn<Stats>("statistics");
  QTest::addColumn<QString>("causes");  // what follows "Причины: " in the recommendation
  // As the engine writes a call whose worse direction lost 6 %: its E-model
  // inputs are that direction's.
  const Stats lossy = With(With(GoodCall(), u"AUDIO_EMODEL_DELAY_MS", QStringLiteral("40")),
                           u"AUDIO_EMODEL_PPL_PERCENT", QStringLiteral("6"));
  // Sets the out-and-back share to 6 % and adds the per-direction shares as text. The expected
  // causes are then built from the directions rather than from the out-and-back figure.
  auto directions = [&lossy](const char* up, const char* down) {
    return With(With(With(lossy, u"AUDIO_LOSS_PERCENT", QStringLiteral("6")), u"UPLINK_LOSS_PERCENT",
                     QString::fromLatin1(up)),
                u"DOWNLINK_LOSS_PERCENT", QString::fromLatin1(down));
  };
  QTest::newRow("lost on the uplink only") << directions("5.9", "0.1")
                                           << QStringLiteral("потери на пути от вас к серверу: 6 %.");
  QTest::newRow("lost on the downlink only") << directions("0.00", "6.2")
                                             << QStringLiteral("потери на пути от сервера к вам: 6 %.");
  QTest::newRow("both ways, the worse one first")
      << directions("2.4", "3.6")
      << QStringLiteral("потери на пути от сервера к вам: 4 %, потери на пути от вас к серверу: 2 %.");
  // With no per-direction shares, the out-and-back 11.6 % rounds to 12 %.
  QTest::newRow("no reports from the far end: out and back")
      << With(lossy, u"AUDIO_LOSS_PERCENT", QStringLiteral("11.6")) << QStringLiteral("потеряно 12% звука в обе стороны.");
  // Only the uplink share is given, so the text falls back to the out-and-back figure, as in the
  // row before.
  QTest::newRow("one direction alone is not taken")
      << With(With(lossy, u"AUDIO_LOSS_PERCENT", QStringLiteral("11.6")), u"UPLINK_LOSS_PERCENT", QStringLiteral("6"))
      << QStringLiteral("потеряно 12% звука в обе стороны.");
}

// Every row is expected to rate Satisfactory. That follows from the E-model inputs of 40 ms and 6
// % that all rows share.
void DiagnosisTest::SoundItemNamesTheDirection() {
  QFETCH(Stats, statistics);
  QFETCH(QString, causes);
  auto check = std::make_shared<FinishedSipCheck>();
  check->outcome = true;
  check->cause = SipCause::Passed;
  check->media = true;
  check->statistics = statistics;
  const ResultList items = Evaluate(check);
  QCOMPARE(items.size(), size_t(2));
  QCOMPARE(items[1]->rating, Rating::Satisfactory);
  const QString prefix = QStringLiteral("Качество звука снижено. Причины: ");
  QVERIFY2(items[1]->recommendation.startsWith(prefix + causes), qPrintable(items[1]->recommendation));
}

// NaN and both infinities are included. NaN fails every comparison, so the bounds 1.0 to 4.5 must
// hold for these inputs too. The ends map exactly: R 0 to 1.0 and R 100 to 4.5.
void DiagnosisTest::MosStaysWithinItsScale() {
  for (double r : {-50.0, 0.0, 20.0, 60.0, 93.2, 100.0, 150.0, std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    const double mos = MosFromR(r);
    QVERIFY2(mos >= 1.0 && mos <= 4.5, qPrintable(QString::number(r)));
  }
  QCOMPARE(MosFromR(0.0), 1.0);
  QCOMPARE(MosFromR(100.0), 4.5);
  // R 93.2 is expected to give about 4.41, within a hundredth.
  QVERIFY(std::abs(MosFromR(93.2) - 4.41) < 0.01);
}

// Each row gives the rows before the cross-check and then, item by item, the expected cause, the
// start of the recommendation (empty for none) and the rating. Ratings are compared as ints.
void DiagnosisTest::CrossChecks_data() {
  QTest::addColumn<ResultList>("items");
  QTest::addColumn<QStringList>("causes");    // after the cross-check, item by item
  QTest::addColumn<QStringList>("advice");    // the start of each recommendation
  QTest::addColumn<QList<int>>("ratings");

  // Service rows carry this title and an empty cause, and the cross-check picks their code.
  const QString no_reply = ResourceString(1016);
  // A service Error with this title becomes an icmp-filtered Warning when a SIP check of the same
  // host passed.
  QTest::newRow("ping unanswered, SIP to the same host passed: a warning that does not affect calls")
      << ResultList{Item(Rating::Error, u"service"_s, u""_s, no_reply), Item(Rating::Good, u"sip-tcp"_s, u"ok"_s),
                    Item(Rating::Good, u"sip-call"_s, u"ok"_s)}
      << QStringList{u"icmp-filtered"_s, u"ok"_s, u"ok"_s}
      << QStringList{u"Сервер sip.test не отвечает на ping (ICMP), но проверка SIP с ним прошла успешно"_s, u""_s, u""_s}
      << QList<int>{int(Rating::Warning), int(Rating::Good), int(Rating::Good)};
  // No SIP check passed, so the service row stays an Error with the code service-no-reply and its
  // old advice.
  QTest::newRow("ping unanswered and every SIP check failed: stays an error")
      << ResultList{Item(Rating::Error, u"service"_s, u""_s, no_reply), Item(Rating::Error, u"sip-tcp"_s, u"sip-refused"_s)}
      << QStringList{u"service-no-reply"_s, u"sip-refused"_s} << QStringList{u"before"_s, u"before"_s}
      << QList<int>{int(Rating::Error), int(Rating::Error)};
  // A UDP no-answer next to a passing TCP check is renamed sip-udp-blocked with new advice. The
  // TCP row is untouched.
  QTest::newRow("UDP unanswered while TCP passed: UDP named as blocked")
      << ResultList{Item(Rating::Good, u"sip-tcp"_s, u"ok"_s), Item(Rating::Error, u"sip-udp"_s, u"sip-no-answer"_s)}
      << QStringList{u"ok"_s, u"sip-udp-blocked"_s} << QStringList{u""_s, ResourceString(2000)}
      << QList<int>{int(Rating::Good), int(Rating::Error)};
  // A TCP connect timeout next to passing sip-call rows is renamed sip-tcp-blocked. The sound row
  // keeps its own code.
  QTest::newRow("TCP timed out while the UDP call passed: TCP named as blocked")
      << ResultList{Item(Rating::Error, u"sip-tcp"_s, u"sip-connect-timeout"_s), Item(Rating::Good, u"sip-call"_s, u"ok"_s),
                    Item(Rating::Good, u"sip-call"_s, u"sound-quality-good"_s)}
      << QStringList{u"sip-tcp-blocked"_s, u"ok"_s, u"sound-quality-good"_s} << QStringList{ResourceString(2001), u""_s, u""_s}
      << QList<int>{int(Rating::Error), int(Rating::Good), int(Rating::Good)};
  // Refused on TCP and silent on UDP: both rows get the same unreachable code and text.
  QTest::newRow("both transports refused or silent: the server is unreachable on 5060")
      << ResultList{Item(Rating::Error, u"sip-tcp"_s, u"sip-refused"_s), Item(Rating::Error, u"sip-udp"_s, u"sip-no-answer"_s)}
      << QStringList{u"sip-server-unreachable"_s, u"sip-server-unreachable"_s}
      << QStringList{u"Сервер SIP sip.test недоступен на порту 5060"_s, u"Сервер SIP sip.test недоступен на порту 5060"_s}
      << QList<int>{int(Rating::Error), int(Rating::Error)};
  // When both transports got no answer, the codes stay and both rows get this shared text, rather
  // than each being named blocked.
  const QString server_fault = u"Сервер SIP sip.test принимает соединения, но не отвечает на вызовы ни по TCP, ни по UDP"_s;
  QTest::newRow("TCP taken but unanswered and UDP unanswered: the server's fault, not two blocked transports")
      << ResultList{Item(Rating::Error, u"sip-tcp"_s, u"sip-no-answer"_s), Item(Rating::Error, u"sip-udp"_s, u"sip-no-answer"_s)}
      << QStringList{u"sip-no-answer"_s, u"sip-no-answer"_s} << QStringList{server_fault, server_fault}
      << QList<int>{int(Rating::Error), int(Rating::Error)};
  // Two pairs in one list: a TCP no-answer next to a passing UDP check, and another next to a
  // refused sip-call. Each TCP row keeps its code and advice.
  QTest::newRow("TCP taken but unanswered while UDP passed or was refused: TCP is not named blocked")
      << ResultList{Item(Rating::Error, u"sip-tcp"_s, u"sip-no-answer"_s), Item(Rating::Good, u"sip-udp"_s, u"ok"_s),
                    Item(Rating::Error, u"sip-tcp"_s, u"sip-no-answer"_s), Item(Rating::Error, u"sip-call"_s, u"sip-refused"_s)}
      << QStringList{u"sip-no-answer"_s, u"ok"_s, u"sip-no-answer"_s, u"sip-refused"_s}
      << QStringList{u"before"_s, u""_s, u"before"_s, u"before"_s}
      << QList<int>{int(Rating::Error), int(Rating::Good), int(Rating::Error), int(Rating::Error)};
  // No RTP came back after a passing TCP check. That is not a transport fault, so both rows stay
  // as they were.
  QTest::newRow("a failure past the transport is not a blocked port")
      << ResultList{Item(Rating::Good, u"sip-tcp"_s, u"ok"_s), Item(Rating::Error, u"sip-call"_s, u"rtp-none-received"_s)}
      << QStringList{u"ok"_s, u"rtp-none-received"_s} << QStringList{u""_s, u"before"_s}
      << QList<int>{int(Rating::Good), int(Rating::Error)};
  // Rows of other checks with an empty cause get a code from their check and rating. An
  // Interrupted SIP row gets interrupted.
  QTest::newRow("items of other checks get their codes")
      << ResultList{Item(Rating::Error, u"service"_s, u""_s, ResourceString(1015)), Item(Rating::Good, u"dns"_s, u""_s),
                    Item(Rating::Warning, u"route"_s, u""_s), Item(Rating::Error, u"audio"_s, u""_s),
                    Item(Rating::Interrupted, u"sip-tcp"_s, u""_s)}
      << QStringList{u"service-not-resolved"_s, u"ok"_s, u"route-hop-delay"_s, u"audio-devices-failed"_s, u"interrupted"_s}
      << QStringList{u"before"_s, u""_s, u"before"_s, u"before"_s, u"before"_s}
      << QList<int>{int(Rating::Error), int(Rating::Good), int(Rating::Warning), int(Rating::Error),
                    int(Rating::Interrupted)};
}

// Service rows get sip.test as their value, the same host passed to the cross-check. Each row is
// then compared with its expected code, rating and advice.
void DiagnosisTest::CrossChecks() {
  QFETCH(ResultList, items);
  QFETCH(QStringList, causes);
  QFETCH(QStringList, advice);
  QFETCH(QList<int>, ratings);
  for (auto& item : items) {
    if (item->check == u"service") item->value = QStringLiteral("sip.test");
  }
  CrossCheckResults(items, QStringLiteral("sip.test"));
  QCOMPARE(items.size(), size_t(causes.size()));
  for (qsizetype i = 0; i < causes.size(); ++i) {
    QCOMPARE(items[i]->cause, causes[i]);
    QCOMPARE(int(items[i]->rating), ratings[i]);
    // An empty expected advice means the row must have no recommendation at all.
    if (advice[i].isEmpty()) {
      QVERIFY(items[i]->recommendation.isEmpty());
    } else {
      QVERIFY2(items[i]->recommendation.startsWith(advice[i]), qPrintable(items[i]->recommendation));
    }
  }
}

// QTEST_GUILESS_MAIN runs the test slots with a core application and no GUI.
QTEST_GUILESS_MAIN(DiagnosisTest)
#include "diagnosis_test.moc"
