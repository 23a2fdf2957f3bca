// The result pictures drawn offscreen in Russian and English at 600 x 460:
// the path strip coloured stage by stage, and the chart of a recorded call
// (tests/data/ui/call_timeline_uplink_loss.json: loss on the uplink only)
// with its bars, lines and MOS bands where the figures put them. Every
// picture is also written to <build>/tests/ui/pictures/ to be looked at.
#include "engine/resources.h"
#include "media/engine/direction_figures.h"
#include "ui/call_timeline_chart.h"
#include "ui/main_fonts.h"
#include "ui/path_strip.h"
#include "ui/result_panel.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <algorithm>

namespace {

const QString kPictures = QStringLiteral(REVIZERAR_BINARY_DIR "/tests/ui/pictures");

// Makes `language` ("ru", the compiled-in bundle, or "en") the current one.
bool UseLanguage(const QString& language, QString* error) {
  if (language == QStringLiteral("en")) return LoadLanguageBundle(QStringLiteral(ENGLISH_BUNDLE), error);
  auto source = ResourceSource::Open(QStringLiteral(":/revizerar"), error);
  if (!source) return false;
  SetResources(std::move(source));
  return true;
}

void LanguageRows() {
  QTest::addColumn<QString>("language");
  QTest::newRow("Russian") << QStringLiteral("ru");
  QTest::newRow("English") << QStringLiteral("en");
}

QImage Render(QWidget& widget, const QSize& size, const QString& name) {
  widget.setFont(MakeMainFonts().normal);
  widget.resize(size);
  QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
  QDir().mkpath(kPictures);
  image.save(kPictures + u'/' + name + QStringLiteral(".png"));
  return image;
}

int CountColor(const QImage& image, const QRect& area, const QColor& color) {
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) count += image.pixelColor(x, y) == color;
  }
  return count;
}

// The recorded call as the chart shows it: loss per second from the packet
// counts, the MOS of the worse direction.
std::vector<CallTimelineChart::Second> RecordedCall() {
  QFile file(QStringLiteral(REVIZERAR_SOURCE_DIR "/tests/data/ui/call_timeline_uplink_loss.json"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QJsonArray json = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("mediaTimeline")).toArray();
  QString error;
  const auto timeline = media::TimelineFromJson(json, &error);
  if (!timeline) qWarning("fixture: %s", qPrintable(error));
  std::vector<CallTimelineChart::Second> seconds;
  for (const media::TimelineSecond& s : timeline.value_or(std::vector<media::TimelineSecond>{})) {
    CallTimelineChart::Second second;
    second.second = s.second;
    second.uplink_loss_percent = media::LossPercent(s.uplink);
    second.downlink_loss_percent = media::LossPercent(s.downlink);
    second.uplink_jitter_ms = s.uplink.jitter_ms;
    second.downlink_jitter_ms = s.downlink.jitter_ms;
    if (s.uplink.mos && s.downlink.mos) second.mos = std::min(*s.uplink.mos, *s.downlink.mos);
    seconds.push_back(second);
  }
  return seconds;
}

}  // namespace

class QualityPicturesTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void cleanup() {
    QString error;
    QVERIFY2(UseLanguage(QStringLiteral("ru"), &error), qPrintable(error));
  }

  void pathStrip_data() { LanguageRows(); }
  void pathStrip() {
    QFETCH(QString, language);
    QString error;
    QVERIFY2(UseLanguage(language, &error), qPrintable(error));

    using Stage = PathStrip::Stage;
    PathStrip strip;
    const std::pair<Stage, std::optional<Rating>> ratings[] = {
        {Stage::kComputer, Rating::Good},      {Stage::kInternet, Rating::Good},
        {Stage::kNameLookup, Rating::Good},    {Stage::kServiceHost, Rating::Satisfactory},
        {Stage::kSipTcp, Rating::Error},       {Stage::kSipUdp, Rating::Good},
        {Stage::kSound, std::nullopt}};
    for (const auto& [stage, rating] : ratings) strip.SetRating(stage, rating);
    for (int width : {600, strip.minimumSizeHint().width()}) {
      const QImage image = Render(strip, QSize(width, strip.sizeHint().height()),
                                  QStringLiteral("path_strip_%1_%2").arg(language).arg(width));

      for (const auto& [stage, rating] : ratings) {
        const QRect box = strip.StageRect(stage);
        QVERIFY(image.rect().contains(box));
        const QColor band = image.pixelColor(box.center().x(), box.bottom() - 2);
        const QColor face = image.pixelColor(box.left() + 5, box.bottom() - 6);
        const QString label = PathStrip::Label(stage);
        QVERIFY2(!label.isEmpty(), "label missing from the string table");
        if (rating) {
          QCOMPARE(band, RatingColor(*rating));
          QCOMPARE(face, LightTint(RatingColor(*rating)));
        } else {
          QCOMPARE(band, QColor(Qt::white));
          QCOMPARE(face, QColor(Qt::white));
        }
        // Every label whole inside its stage, in a size one can read.
        const QRect room = strip.LabelRect(stage);
        const QRect needed =
            QFontMetrics(strip.LabelFont()).boundingRect(room, Qt::AlignCenter | Qt::TextWordWrap, label);
        QVERIFY2(room.contains(needed), qPrintable(label));
      }
      QVERIFY(strip.LabelFont().pixelSize() >= 10);
      QCOMPARE(strip.StageRect(Stage::kSound).right(), width - 4 - 1);
    }

    strip.Clear();
    QVERIFY(!strip.RatingOf(Stage::kSipTcp).has_value());
  }

  // Which stage an item rates: the call over UDP rates SIP UDP by its
  // signalling and the sound by its sound; the worst rating of a stage counts.
  void pathStripFromItems() {
    using Stage = PathStrip::Stage;
    const auto item = [](const char* check, const char* cause, Rating rating) {
      auto made = std::make_shared<ResultItem>();
      made->check = QString::fromLatin1(check);
      made->cause = QString::fromLatin1(cause);
      made->rating = rating;
      return made;
    };
    PathStrip strip;
    strip.SetResults({item("service", "", Rating::Good), item("sip-tcp", "sip-tcp-blocked", Rating::Error),
                      item("sip-call", "ok", Rating::Good),
                      item("sip-call", "sound-quality-fair", Rating::Satisfactory),
                      item("audio", "", Rating::Good), item("audio", "", Rating::Warning)});
    QCOMPARE(strip.RatingOf(Stage::kServiceHost), std::optional<Rating>(Rating::Good));
    QCOMPARE(strip.RatingOf(Stage::kSipTcp), std::optional<Rating>(Rating::Error));
    QCOMPARE(strip.RatingOf(Stage::kSipUdp), std::optional<Rating>(Rating::Good));
    QCOMPARE(strip.RatingOf(Stage::kSound), std::optional<Rating>(Rating::Satisfactory));
    QCOMPARE(strip.RatingOf(Stage::kComputer), std::optional<Rating>(Rating::Warning));
    QCOMPARE(strip.RatingOf(Stage::kInternet), std::optional<Rating>());

    // A call whose RTP never came back: the signalling went through, the sound did not.
    strip.SetResults({item("sip-call", "rtp-none-received", Rating::Error)});
    QCOMPARE(strip.RatingOf(Stage::kSipUdp), std::optional<Rating>());
    QCOMPARE(strip.RatingOf(Stage::kSound), std::optional<Rating>(Rating::Error));
    strip.SetResults({item("sip-call", "sip-no-answer", Rating::Error)});
    QCOMPARE(strip.RatingOf(Stage::kSipUdp), std::optional<Rating>(Rating::Error));
    QCOMPARE(strip.RatingOf(Stage::kSound), std::optional<Rating>());
  }

  void chart_data() { LanguageRows(); }
  void chart() {
    QFETCH(QString, language);
    QString error;
    QVERIFY2(UseLanguage(language, &error), qPrintable(error));
    const std::vector<CallTimelineChart::Second> call = RecordedCall();
    QCOMPARE(call.size(), size_t{18});

    CallTimelineChart chart;
    chart.SetSeconds(call, true);
    const QImage image = Render(chart, QSize(600, 460), QStringLiteral("call_chart_") + language);
    QCOMPARE(chart.LossScalePercent(), 10.0);  // the worst second lost 5 of 50
    QCOMPARE(chart.JitterScaleMs(), 20.0);

    // Loss bars: the uplink's where it lost, to the height of its share; no downlink bar at all.
    const QRect loss = chart.PlotRect(CallTimelineChart::Plot::kLoss);
    const double bar = loss.width() / 18.0 * 0.36;
    auto uplink_bar_at = [&](int second, int y) {
      return image.pixelColor(int(chart.XOfSecond(second) - bar / 2 - 0.5), y) == CallTimelineChart::UplinkColor();
    };
    QVERIFY(uplink_bar_at(9, loss.bottom() - 2));   // 10 %: the full height
    QVERIFY(uplink_bar_at(9, loss.top() + 3));
    QVERIFY(uplink_bar_at(7, loss.bottom() - 2));   // 8 %: not to the top
    QVERIFY(!uplink_bar_at(7, loss.top() + 3));
    QVERIFY(!uplink_bar_at(2, loss.bottom() - 2));  // nothing lost
    QCOMPARE(CountColor(image, loss, CallTimelineChart::DownlinkColor()), 0);

    // Jitter: both directions drawn, the uplink's peak near the top of a 20 ms scale.
    const QRect jitter = chart.PlotRect(CallTimelineChart::Plot::kJitter);
    QVERIFY(CountColor(image, jitter, CallTimelineChart::DownlinkColor()) > 50);
    const int peak_y = int(jitter.bottom() - 11.2 / 20.0 * jitter.height());
    QVERIFY(CountColor(image, QRect(int(chart.XOfSecond(9)) - 2, peak_y - 2, 5, 5), CallTimelineChart::UplinkColor()) > 0);

    // MOS bands of the three ratings, top to bottom.
    const QRect mos = chart.PlotRect(CallTimelineChart::Plot::kMos);
    auto band_at = [&](double value) {
      const int y = int(mos.bottom() + 1 - (value - 3.0) / 1.5 * mos.height());
      return image.pixelColor(mos.left() + 3, y);
    };
    QCOMPARE(band_at(4.3), LightTint(RatingColor(Rating::Good)));
    QCOMPARE(band_at(3.8), LightTint(RatingColor(Rating::Satisfactory)));
    QCOMPARE(band_at(3.2), LightTint(RatingColor(Rating::Error)));

    // Without reports from the far end: one round-trip series, no downlink anywhere.
    chart.SetSeconds(call, false);
    const QImage round_trip = Render(chart, QSize(600, 460), QStringLiteral("call_chart_round_trip_") + language);
    QCOMPARE(CountColor(round_trip, round_trip.rect(), CallTimelineChart::DownlinkColor()), 0);
    QVERIFY(CountColor(round_trip, loss, CallTimelineChart::UplinkColor()) > 50);

    // The smallest size and an empty call draw without trouble.
    chart.SetSeconds(call, true);
    Render(chart, chart.minimumSizeHint(), QStringLiteral("call_chart_small_") + language);
    chart.SetSeconds({}, true);
    const QImage empty = Render(chart, QSize(600, 460), QStringLiteral("call_chart_empty_") + language);
    QCOMPARE(CountColor(empty, chart.PlotRect(CallTimelineChart::Plot::kLoss), CallTimelineChart::UplinkColor()), 0);
    QCOMPARE(CountColor(empty, chart.PlotRect(CallTimelineChart::Plot::kJitter), CallTimelineChart::UplinkColor()), 0);
  }

  // Figures beyond their ranges are held at the plot's edges, never drawn outside it.
  void chartHoldsWildFigures() {
    CallTimelineChart chart;
    std::vector<CallTimelineChart::Second> wild(3);
    wild[0] = {0, 250.0, -5.0, 1e9, -1.0, 9.0};
    wild[1] = {-4, 50.0, 50.0, 5.0, 5.0, 0.0};  // before the call: left out
    wild[2] = {2, std::nullopt, 100.0, std::nullopt, 3.0, std::nan("")};
    chart.SetSeconds(wild, true);
    QCOMPARE(chart.Seconds().size(), size_t{2});
    QCOMPARE(chart.LossScalePercent(), 100.0);
    QCOMPARE(chart.JitterScaleMs(), 10000.0);
    const QImage image = Render(chart, QSize(600, 460), QStringLiteral("call_chart_wild"));
    // Nothing of either series between the legend and the loss plot, nor left of the axes.
    const QRect loss = chart.PlotRect(CallTimelineChart::Plot::kLoss);
    const QRect title(0, loss.top() - 16, image.width(), 16);
    QCOMPARE(CountColor(image, title, CallTimelineChart::UplinkColor()), 0);
    QCOMPARE(CountColor(image, title, CallTimelineChart::DownlinkColor()), 0);
    QCOMPARE(CountColor(image, QRect(0, loss.top(), loss.left(), image.height() - loss.top()),
                        CallTimelineChart::UplinkColor()),
             0);
  }
};

QTEST_MAIN(QualityPicturesTest)
#include "quality_pictures_test.moc"
