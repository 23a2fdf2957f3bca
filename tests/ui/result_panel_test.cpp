// The result panel in a small host window, offscreen: how each rating is
// drawn, the overall rating and the log's last line, links and the balloon,
// repeating a run, and item texts that look like markup.

#include "engine/resources.h"
#include "result_test_host.h"
#include "ui/colored_static_ctrl.h"
#include "ui/path_strip.h"
#include "ui/sf_tooltip.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QWindow>

#include <QScopeGuard>

using result_test::Item;
using result_test::TestHost;

// Registering these types with Qt's meta-type system lets QTest::addColumn and QFETCH carry
// ResultList and Rating values in the data-driven tests below.
Q_DECLARE_METATYPE(ResultList)
Q_DECLARE_METATYPE(SupportSendResult)
Q_DECLARE_METATYPE(Rating)

namespace {

// The exact link text the panel puts after an item's rating word when the item has a
// recommendation; the expected lines are built with it and link positions are found by searching
// for it.
const QString kLink = QStringLiteral("возможная причина?");

// Format of the character at `position` of the document.
QTextCharFormat FormatAt(QTextDocument* document, int position) {
  // QTextCursor::charFormat gives the format of the character before the cursor, so the cursor
  // goes one past `position` to read the format of the character at `position` itself.
  QTextCursor cursor(document);
  cursor.setPosition(position + 1);
  return cursor.charFormat();
}

// All anchors of the document: start position and href.
QList<QPair<int, QString>> Anchors(QTextDocument* document) {
  // Every fragment is a run of characters sharing one format, so each anchor run gives one entry
  // at its first position; two touching anchors with identical formats would come back as one.
  QList<QPair<int, QString>> anchors;
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (fragment.charFormat().isAnchor()) anchors.append({fragment.position(), fragment.charFormat().anchorHref()});
    }
  }
  return anchors;
}

// Clicks the link that starts at `position` of the view, with the mouse pointer there.
void ClickAt(ResultRichEdit& view, int position) {
  // Two characters in, the cursor rectangle lies inside the link text rather than on its left
  // edge, where a click could land on the character before it.
  QTextCursor cursor(view.document());
  cursor.setPosition(position + 2);
  const QPoint point = view.cursorRect(cursor).center();
  // The pointer itself is moved as well, because the balloon is placed at QCursor::pos(); the
  // link-click test compares TrackPosition with it.
  QCursor::setPos(view.viewport()->mapToGlobal(point));
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, point);
}

}  // namespace

// Each test function builds its own TestHost, so no panel state carries from one to the next; only
// the language bundle is shared, and the tests that change it put the compiled-in resources back
// with a scope guard.
class ResultPanelTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Each row gives the second item's rating, its optional value and recommendation, the whole
  // expected line, and the colour of its bullet, rating word and link. Every expected line ends in
  // a space. For Warning, RatingWord gives no word, so that line ends right after the value.
  void eachRatingIsDrawnWithItsColourWordAndLink_data() {
    QTest::addColumn<Rating>("rating");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("recommendation");
    QTest::addColumn<QString>("line");  // the whole rendered line
    QTest::addColumn<QColor>("colour");
    // In this row the rating word "Отлично" follows the grey value "12 ms", and there is no link
    // because the recommendation is empty.
    QTest::newRow("good, value, nothing to do")
        << Rating::Good << "12 ms" << QString() << "● Задержки ICMP 12 ms Отлично " << QColor(0, 170, 0);
    QTest::newRow("warning: grey, value, no word")
        << Rating::Warning << "250 ms" << QString() << "● Задержки ICMP 250 ms " << QColor(128, 128, 139);
    QTest::newRow("satisfactory with a link")
        << Rating::Satisfactory << QString() << "Проверьте канал."
        << "● Задержки ICMP Удовлетворительно " + kLink << QColor(255, 184, 0);
    QTest::newRow("error with value and link")
        << Rating::Error << "sip.example" << "Откройте порт 5060."
        << "● Задержки ICMP sip.example Ошибка " + kLink << QColor(179, 20, 5);
    QTest::newRow("interrupted: grey word")
        << Rating::Interrupted << QString() << QString() << "● Задержки ICMP прервано пользователем "
        << QColor(128, 128, 139);
  }
  // Only the second block is inspected, so every offset below is counted from that block's start
  // in the whole document.
  void eachRatingIsDrawnWithItsColourWordAndLink() {
    QFETCH(Rating, rating);
    QFETCH(QString, value);
    QFETCH(QString, recommendation);
    QFETCH(QString, line);
    QFETCH(QColor, colour);
    TestHost host;
    ResultPanel& panel = host.Panel();
    // One good item first, so the link position is counted past a line break.
    panel.SetResults({Item(Rating::Good, QStringLiteral("Доступность сервиса")),
                      Item(rating, QStringLiteral("Задержки ICMP"), value, recommendation)},
                     QString());
    QTextDocument* document = panel.View().document();
    // Block 0 holds the good item added first, so block 1 is the line under test.
    const QTextBlock block = document->findBlockByNumber(1);
    QCOMPARE(block.text(), line);
    const int start = block.position();
    // The bullet at the block start takes the rating colour. The title begins at start + 2, after
    // "● ", and is black whatever the rating.
    QCOMPARE(FormatAt(document, start).foreground().color(), colour);  // the bullet
    QCOMPARE(FormatAt(document, start + 2).foreground().color(), QColor(Qt::black));  // the title
    if (!value.isEmpty()) {
      // The value's position comes from searching for it in the expected line; it is always drawn
      // grey (148, 148, 157), not in the rating colour.
      const int at = start + int(line.indexOf(value));
      QCOMPARE(FormatAt(document, at).foreground().color(), QColor(148, 148, 157));
    }
    const QString word = RatingWord(rating);
    // The word is checked only when RatingWord gives one; for the Warning row it is empty and is
    // skipped.
    if (!word.isEmpty()) {
      QCOMPARE(FormatAt(document, start + int(line.indexOf(word))).foreground().color(), colour);
    }
    const auto anchors = Anchors(document);
    if (recommendation.isEmpty()) {
      QVERIFY(anchors.isEmpty());
      QVERIFY(panel.Links().empty());
    } else {
      // The link map's key is where "возможная причина?" starts in the view.
      QCOMPARE(anchors.size(), 1);
      // For the satisfactory row, the link begins at the second block's position plus the length
      // of "● Задержки ICMP Удовлетворительно ". That document position is also the key of the
      // panel's link map.
      const int link = start + int(line.indexOf(kLink));
      QCOMPARE(anchors[0].first, link);
      QCOMPARE(panel.Links().size(), size_t(1));
      QCOMPARE(panel.Links().begin()->first, link);
      QCOMPARE(panel.Links().begin()->second->recommendation, recommendation);
      QCOMPARE(FormatAt(document, link).foreground().color(), colour);
      QVERIFY(FormatAt(document, link).fontUnderline());
    }
  }

  // These rows give the overall rule. An empty run, or one holding only Good, Warning or
  // Interrupted items, is Good. An Error makes the overall Error only when it is the last item; an
  // Error earlier on, or any Satisfactory item, gives Satisfactory. The last column says whether
  // any item has a recommendation, which is what enables the recommendations button.
  void overallRatingAndLogLine_data() {
    QTest::addColumn<ResultList>("items");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<bool>("recommendations");
    const QString rec = QStringLiteral("Сделайте что-нибудь.");
    QTest::newRow("empty run is good") << ResultList{} << "Отлично" << QColor(0, 170, 0) << false;
    QTest::newRow("all good, no recommendation")
        << ResultList{Item(Rating::Good, "a"), Item(Rating::Good, "b")} << "Отлично" << QColor(0, 170, 0) << false;
    QTest::newRow("last item an error decides")
        << ResultList{Item(Rating::Good, "a"), Item(Rating::Error, "b", {}, rec)} << "Ошибка" << QColor(179, 20, 5)
        << true;
    QTest::newRow("error without recommendation, last") << ResultList{Item(Rating::Good, "a"), Item(Rating::Error, "b")}
                                                        << "Ошибка" << QColor(179, 20, 5) << false;
    QTest::newRow("error not last, with recommendation")
        << ResultList{Item(Rating::Error, "a", {}, rec), Item(Rating::Good, "b")} << "Удовлетворительно"
        << QColor(255, 184, 0) << true;
    QTest::newRow("satisfactory item without recommendation")
        << ResultList{Item(Rating::Satisfactory, "a"), Item(Rating::Good, "b")} << "Удовлетворительно"
        << QColor(255, 184, 0) << false;
    QTest::newRow("warning hops alone stay good")
        << ResultList{Item(Rating::Good, "a"), Item(Rating::Warning, "hop", "300 ms"), Item(Rating::Good, "c")}
        << "Отлично" << QColor(0, 170, 0) << false;
    QTest::newRow("interrupted run is never shown as interrupted")
        << ResultList{Item(Rating::Good, "a"), Item(Rating::Interrupted, "b"), Item(Rating::Interrupted, "c")}
        << "Отлично" << QColor(0, 170, 0) << false;
  }
  // Every row uses the same two-line log, so the checks on the log's last line compare only the
  // part the panel appends.
  void overallRatingAndLogLine() {
    QFETCH(ResultList, items);
    QFETCH(QString, word);
    QFETCH(QColor, colour);
    QFETCH(bool, recommendations);
    TestHost host;
    ResultPanel& panel = host.Panel();
    const QString log = QStringLiteral("-------- Старт \"x\" --------\r\nline\r\n");
    panel.SetResults(items, log);
    QCOMPARE(panel.RatingValue().text(), word);
    QCOMPARE(panel.RatingValue().TextColor(), colour);
    QCOMPARE(panel.RatingValue().BackgroundColor(), QColor(Qt::white));
    QCOMPARE(panel.RecommendationsButton().isEnabled(), recommendations);
    // The panel appends "\r\n", the label and the word, with no space after the colon; for example
    // a run whose overall rating is Good ends in "...line\r\n\r\nОценка качества
    // соединения:Отлично".
    QCOMPARE(panel.LogText(), log + "\r\nОценка качества соединения:" + word);
    QCOMPARE(panel.Items().size(), items.size());
    // One block per item plus one more, so the empty run still has a single block.
    QCOMPARE(panel.View().document()->blockCount(), int(items.size()) + 1);
  }

  void linkClickShowsThatItemsRecommendation() {
    TestHost host;
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    ResultPanel& panel = host.Panel();
    panel.SetResults({Item(Rating::Error, "Доступность сервиса", {}, "Первая причина: 5% потерь."),
                      Item(Rating::Good, "Доступность DNS"),
                      Item(Rating::Error, "Подключение SIP UDP", "5060", "Вторая причина.")},
                     QString());
    // Only the first and third items have recommendations, so there are two links. The map is
    // ordered by position, so begin() is the first item's link.
    QCOMPARE(panel.Links().size(), size_t(2));
    const int first = panel.Links().begin()->first;
    const int second = std::next(panel.Links().begin())->first;
    SFToolTip& tooltip = panel.ToolTip();
    QVERIFY(!tooltip.isVisible());

    ClickAt(panel.View(), first);
    QTRY_VERIFY(tooltip.isVisible());
    QCOMPARE(tooltip.Text(), QStringLiteral("Первая причина: 5% потерь."));
    // The balloon is anchored where the pointer stands, which is why ClickAt moves the pointer
    // before clicking.
    QCOMPARE(tooltip.TrackPosition(), QCursor::pos());
    QVERIFY(tooltip.HideTimerActive());
    QCOMPARE(tooltip.HideTimerInterval(), 15000);
    QVERIFY(tooltip.width() <= SFToolTip::kMaxTipWidth);

    ClickAt(panel.View(), second);
    QVERIFY(tooltip.isVisible());
    QCOMPARE(tooltip.Text(), QStringLiteral("Вторая причина."));

    // A click on plain text only hides it.
    QTest::mouseClick(panel.View().viewport(), Qt::LeftButton, {}, QPoint(5, panel.View().viewport()->height() - 5));
    QVERIFY(!tooltip.isVisible());

    // The timer hides it by itself (shortened here; its own interval is checked above).
    ClickAt(panel.View(), first);
    QVERIFY(tooltip.isVisible());
    // StartHideTimer(100) replaces the 15000 ms interval, so the test does not wait 15 seconds.
    // The interval the click itself sets is checked at 602.
    tooltip.StartHideTimer(100);
    QTRY_VERIFY_WITH_TIMEOUT(!tooltip.isVisible(), 3000);
    QVERIFY(!tooltip.HideTimerActive());

    // Clicks go through the balloon to what lies under it, and a moved
    // window does not leave it behind.
    ClickAt(panel.View(), first);
    QVERIFY(tooltip.isVisible());
    // With this flag the window system passes clicks to whatever lies under the balloon.
    QVERIFY(tooltip.windowHandle()->flags().testFlag(Qt::WindowTransparentForInput));
    // Where the window system hands the balloon a click all the same, it
    // goes on to the link under the balloon.
    {
      QTextCursor cursor(panel.View().document());
      cursor.setPosition(second + 2);
      const QPoint under = panel.View().viewport()->mapToGlobal(panel.View().cursorRect(cursor).center());
      // The balloon's anchor is moved 30 px left and 20 px above the second link, so the balloon
      // covers that link; the next line confirms that it does.
      tooltip.SetTrackPosition(under - QPoint(30, 20));
      QVERIFY(tooltip.frameGeometry().contains(under));
      QCursor::setPos(under);
      QTest::mouseClick(&tooltip, Qt::LeftButton, {}, tooltip.mapFromGlobal(under));
      QTRY_COMPARE(tooltip.Text(), QStringLiteral("Вторая причина."));
      QVERIFY(tooltip.isVisible());
    }
    // Moving the host window is enough to hide the balloon; QTRY waits for the move event to be
    // handled.
    host.move(host.pos() + QPoint(40, 30));
    QTRY_VERIFY(!tooltip.isVisible());

    // The save, send and recommendations actions hide it first.
    ClickAt(panel.View(), first);
    QVERIFY(tooltip.isVisible());
    // Asking for all recommendations hides the balloon before anything else happens.
    panel.ShowAllRecommendations();
    QVERIFY(!tooltip.isVisible());
  }

  // host.restarts counts how often the repeat button asked the host to start a new check. Two
  // rounds show that a second repeat clears the results of the first new run just as fully.
  void repeatShowsOnlyTheNewestRun() {
    TestHost host;
    ResultPanel& panel = host.Panel();
    panel.SetResults({Item(Rating::Error, "Старый", {}, "старая причина")}, QStringLiteral("старый журнал\r\n"));
    for (int run = 1; run <= 2; ++run) {
      QTest::mouseClick(&panel.RepeatButton(), Qt::LeftButton);
      QCOMPARE(host.restarts, run);
      QVERIFY(panel.LogText().isEmpty());
      QVERIFY(panel.Items().empty());
      QVERIFY(panel.Links().empty());
      QVERIFY(panel.RatingValue().text().isEmpty());
      QVERIFY(panel.View().document()->toPlainText().trimmed().isEmpty());
      QVERIFY(!panel.RecommendationsButton().isEnabled());
      const QString title = QStringLiteral("Новый %1").arg(run);
      panel.SetResults({Item(Rating::Good, title)}, QStringLiteral("журнал %1\r\n").arg(run));
      // The document's plain text is trimmed because of the extra empty block after the item line.
      QCOMPARE(panel.View().document()->toPlainText().trimmed(), "● " + title + " Отлично");
      QCOMPARE(panel.LogText(), QStringLiteral("журнал %1\r\n\r\nОценка качества соединения:Отлично").arg(run));
    }
  }

  void markupInItemTextsStaysText() {
    TestHost host;
    ResultPanel& panel = host.Panel();
    // The title holds markup, an entity and a script link, the value is 100000 characters long,
    // and the recommendation carries a "%" and printf-style specifiers; all of them must come out
    // as typed.
    const QString title = QStringLiteral("<b>жирный</b> &amp; <a href=\"javascript:alert(1)\">ссылка</a>");
    const QString huge(100000, QLatin1Char('x'));
    const QString recommendation = QStringLiteral("<i>100%</i> <a href=\"javascript:alert(1)\">x</a> %s %d");
    panel.SetResults({Item(Rating::Error, title, huge, recommendation)}, QString());
    const QString text = panel.View().document()->toPlainText();
    // The plain text shows the markup literally, "&amp;" included, so none of it was parsed as
    // HTML.
    QVERIFY(text.startsWith("● " + title + " " + huge + " Ошибка " + kLink));
    // The only anchor is our own link, whose target is its position.
    const auto anchors = Anchors(panel.View().document());
    QCOMPARE(anchors.size(), 1);
    // The panel's own link has its document position, written as a decimal number, as its href;
    // that is how a click finds its entry in the link map.
    QCOMPARE(anchors[0].second, QString::number(anchors[0].first));
    QCOMPARE(panel.Links().begin()->second->recommendation, recommendation);
    // The balloon shows the recommendation as typed, "%" included.
    const QString html = SFToolTip::RenderText(recommendation);
    QVERIFY(!html.contains("<a "));
    QVERIFY(!html.contains("<i>"));
    QVERIFY(html.contains("100%"));
  }

  // RenderText escapes all markup and turns line breaks into "<br>". It keeps only an anchor with
  // a web address, escaping "&" inside the href. A script address, or an extra attribute after the
  // closing quote, leaves the whole tag as escaped text.
  void balloonText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("html");
    QTest::newRow("plain, line breaks kept") << "a\r\nb\nc" << "a<br>b<br>c";
    QTest::newRow("markup escaped") << "<b>x</b> & y" << "&lt;b&gt;x&lt;/b&gt; &amp; y";
    QTest::newRow("web link is live")
        << "см. <a href=\"https://help.example/x?a=1&b=2\">справку</a>."
        << "см. <a href=\"https://help.example/x?a=1&amp;b=2\">справку</a>.";
    QTest::newRow("script link is text")
        << "<a href=\"javascript:alert(1)\">x</a>" << "&lt;a href=&quot;javascript:alert(1)&quot;&gt;x&lt;/a&gt;";
    QTest::newRow("quote breaking out of the address is text")
        << "<a href=\"http://a\" onclick=\"x\">y</a>"
        << "&lt;a href=&quot;http://a&quot; onclick=&quot;x&quot;&gt;y&lt;/a&gt;";
  }
  void balloonText() {
    QFETCH(QString, text);
    QFETCH(QString, html);
    QCOMPARE(SFToolTip::RenderText(text), html);
  }

  // An empty bundle keeps the compiled-in Russian resources; 600 x 460 is the smallest size the
  // layout tests also use.
  void sendNoteIsReadWhole_data() {
    QTest::addColumn<QString>("bundle");
    QTest::addColumn<QSize>("size");
    QTest::newRow("Russian, smallest window") << QString() << QSize(600, 460);
    QTest::newRow("Russian, larger window") << QString() << QSize(900, 640);
    QTest::newRow("English, smallest window") << QStringLiteral(ENGLISH_BUNDLE) << QSize(600, 460);
  }

  void sendNoteIsReadWhole() {
    // The note after a failed send tells what to do; all of it must be on
    // screen, wrapped, clear of the buttons and of the result view.
    QFETCH(QString, bundle);
    QFETCH(QSize, size);
    QString error;
    if (!bundle.isEmpty()) QVERIFY2(LoadLanguageBundle(bundle, &error), qPrintable(error));
    // The guard reopens the compiled-in resources on every way out, a failed QVERIFY included, so
    // the following tests see Russian strings again.
    const auto restore = qScopeGuard([] { SetResources(ResourceSource::Open(QStringLiteral(":/revizerar"), nullptr)); });
    TestHost host;
    host.resize(size);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    ResultPanel& panel = host.Panel();
    panel.SetResults({Item(Rating::Good, "Доступность DNS")}, QString());
    // First a failed upload (string 2104), then a delivery by support mail (string 2103); each
    // note in turn must fit.
    for (const bool delivered : {false, true}) {
      SupportSendResult result;
      result.delivered = delivered;
      result.road = delivered ? SupportRoad::kSupportMail : SupportRoad::kUpload;
      panel.ShowSendResult(result);
      CColoredStaticCtrl& note = panel.SendNote();
      QCOMPARE(note.text(), ResourceString(delivered ? 2103 : 2104));
      QVERIFY(note.isVisible());
      const QFontMetrics metrics(note.font());
      // With word wrap, the needed height is measured in the note's own width against a 10000 px
      // limit. Without it, one line's height is needed and the next line requires the text to fit
      // the note's width.
      const int needed = note.wordWrap()
                             ? metrics.boundingRect(QRect(0, 0, note.width(), 10000), Qt::TextWordWrap, note.text()).height()
                             : metrics.height();
      const bool fits = note.wordWrap() || metrics.horizontalAdvance(note.text()) <= note.width();
      QVERIFY2(fits && needed <= note.height(),
               qPrintable(QStringLiteral("%1 in %2x%3").arg(note.text()).arg(note.width()).arg(note.height())));
      // The note must lie inside the panel and overlap neither the result view nor any push button
      // found among the panel's children.
      QVERIFY(panel.rect().contains(note.geometry()));
      QVERIFY(!note.geometry().intersects(panel.View().geometry()));
      for (QPushButton* button : panel.findChildren<QPushButton*>()) {
        QVERIFY2(!note.geometry().intersects(button->geometry()), qPrintable(button->text()));
      }
    }
  }

  // Good followed by Interrupted gives a Good overall rating, so note 2204 is shown to say what
  // that rating covers.
  void cancelledRunSaysWhatTheRatingCovers() {
    TestHost host;
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    ResultPanel& panel = host.Panel();
    panel.SetResults({Item(Rating::Good, "Доступность сервиса"), Item(Rating::Interrupted, "Подключение SIP TCP")},
                     QString());
    CColoredStaticCtrl& note = panel.CancelledNote();
    QVERIFY(note.isVisible());
    QCOMPARE(note.text(), ResourceString(2204));
    // The rule itself is unchanged: Good, under the note that says what it covers.
    QCOMPARE(panel.OverallRatingShown(), Rating::Good);
    // The note sits below the rating value and above the result view, and wrapped in its own width
    // it must fit its height.
    QVERIFY(note.geometry().top() >= panel.RatingValue().geometry().bottom());
    QVERIFY(!note.geometry().intersects(panel.View().geometry()));
    const QFontMetrics metrics(note.font());
    QVERIFY(metrics.boundingRect(QRect(0, 0, note.width(), 10000), Qt::TextWordWrap, note.text()).height() <= note.height());
    // A run without an interrupted item hides the note again.
    panel.SetResults({Item(Rating::Good, "Доступность сервиса")}, QString());
    QVERIFY(!note.isVisible());
  }

  // The path strip over the items, each stage coloured by the worst item
  // that checked it, and the chart link on the sound-quality row, which
  // opens the call second by second; in both languages at the smallest size.
  void pathStripAndCallChart_data() {
    QTest::addColumn<QString>("bundle");
    QTest::newRow("Russian") << QString();
    QTest::newRow("English") << QStringLiteral(ENGLISH_BUNDLE);
  }
  void pathStripAndCallChart() {
    QFETCH(QString, bundle);
    QString error;
    if (!bundle.isEmpty()) QVERIFY2(LoadLanguageBundle(bundle, &error), qPrintable(error));
    const auto restore = qScopeGuard([] { SetResources(ResourceSource::Open(QStringLiteral(":/revizerar"), nullptr)); });
    TestHost host;
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    ResultPanel& panel = host.Panel();
    // The lambda builds a ResultItem in aggregate order, passing the check name twice and leaving
    // the third field empty.
    auto item = [](Rating rating, const char* check, const char* cause, const QString& recommendation = {}) {
      return std::make_shared<ResultItem>(ResultItem{rating, QString::fromLatin1(check), {}, recommendation,
                                                     QString::fromLatin1(cause), QString::fromLatin1(check)});
    };
    // Internet is rated by both "internet ok" (Good) and "route slow-hop" (Warning), and the worse
    // one counts, so it is Warning. SIP UDP is Error from "sip-udp blocked". Sound is Satisfactory
    // from the fair sound-quality item. Nothing checks name lookup.
    const ResultList items = {item(Rating::Good, "service", "ok"),       item(Rating::Good, "internet", "ok"),
                              item(Rating::Warning, "route", "slow-hop"), item(Rating::Error, "sip-udp", "blocked", "x"),
                              item(Rating::Good, "sip-call", "ok"),
                              item(Rating::Satisfactory, "sip-call", "sound-quality-fair", "y")};
    // There are 18 seconds. Seconds 0, 4, 8, 12 and 16 lose 10 % on the uplink and the rest lose 2
    // %; nothing is lost on the downlink, and MOS stays at 3.8.
    std::vector<CallTimelineChart::Second> seconds(18);
    for (int i = 0; i < 18; ++i) {
      seconds[static_cast<size_t>(i)].second = i;
      seconds[static_cast<size_t>(i)].uplink_loss_percent = i % 4 == 0 ? 10.0 : 2.0;
      seconds[static_cast<size_t>(i)].downlink_loss_percent = 0.0;
      seconds[static_cast<size_t>(i)].mos = 3.8;
    }
    // The timeline is handed over before the results, with true for per-direction figures; the
    // chart window checked below reports that choice through PerDirection().
    panel.SetCallTimeline(seconds, true);
    panel.SetResults(items, QString());

    PathStrip& path = panel.Path();
    QVERIFY(path.isVisible());
    using Stage = PathStrip::Stage;
    QCOMPARE(path.RatingOf(Stage::kServiceHost), std::optional<Rating>(Rating::Good));
    QCOMPARE(path.RatingOf(Stage::kInternet), std::optional<Rating>(Rating::Warning));
    QCOMPARE(path.RatingOf(Stage::kSipUdp), std::optional<Rating>(Rating::Error));
    QCOMPARE(path.RatingOf(Stage::kSound), std::optional<Rating>(Rating::Satisfactory));
    QCOMPARE(path.RatingOf(Stage::kNameLookup), std::optional<Rating>());
    // Between the checks label and the items, clear of both and of the buttons.
    QVERIFY(panel.rect().contains(path.geometry()));
    QVERIFY(path.geometry().height() >= path.minimumSizeHint().height());
    QVERIFY(!path.geometry().intersects(panel.View().geometry()));
    // The strip starts at least 24 px below the rating value and must not overlap the view or any
    // push button.
    QVERIFY(path.geometry().top() >= panel.RatingValue().geometry().bottom() + 24);
    for (QPushButton* button : panel.findChildren<QPushButton*>()) {
      QVERIFY2(!path.geometry().intersects(button->geometry()), qPrintable(button->text()));
    }
    // Even at this size, the strip leaves the result view at least 100 px of height.
    QVERIFY(panel.View().height() >= 100);

    // One chart link, on the sound-quality row, after its recommendation link.
    const auto anchors = Anchors(panel.View().document());
    QStringList hrefs;
    for (const auto& [position, href] : anchors) hrefs << href;
    // Exactly one anchor has the href "chart". Being the last anchor puts it after the sound row's
    // own recommendation link.
    QCOMPARE(hrefs.count(QStringLiteral("chart")), 1);
    QCOMPARE(hrefs.last(), QStringLiteral("chart"));
    ClickAt(panel.View(), anchors.last().first);
    QTRY_VERIFY(panel.CallChartWindow() != nullptr && panel.CallChartWindow()->isVisible());
    QCOMPARE(panel.CallChartWindow()->windowTitle(), ResourceString(2921));
    QCOMPARE(panel.CallChart()->Seconds().size(), size_t(18));
    QVERIFY(panel.CallChart()->PerDirection());
    // The chart window opens at no less than the 600 x 460 at which the chart pictures are drawn.
    QVERIFY(panel.CallChart()->width() >= 600 && panel.CallChart()->height() >= 460);

    // A new run without a call: no chart link, and the chart is gone.
    host.RestartCheck();
    QTRY_VERIFY(panel.CallChartWindow() == nullptr);
    QVERIFY(!path.isVisible());
    // A sound-quality item with no recommendation and no timeline gives no links at all. It rates
    // only the sound stage, leaving SIP UDP unrated.
    panel.SetResults({item(Rating::Good, "sip-call", "sound-quality-good")}, QString());
    QVERIFY(Anchors(panel.View().document()).isEmpty());
    QCOMPARE(path.RatingOf(Stage::kSound), std::optional<Rating>(Rating::Good));
    QCOMPARE(path.RatingOf(Stage::kSipUdp), std::optional<Rating>());
  }

  void finishClosesTheMainWindow() {
    TestHost host;
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    // Clicking the finish button hides the host window.
    QTest::mouseClick(&host.Panel().FinishButton(), Qt::LeftButton);
    QVERIFY(!host.isVisible());
  }

  void layoutFollowsTheSize() {
    TestHost host;
    host.resize(800, 600);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    ResultPanel& panel = host.Panel();
    // At 800 x 600 there is a 20 px margin on both sides (20 + 760 + 20 = 800). The send, save and
    // recommendations buttons follow the view's bottom edge (448) at 44 px steps: 468, 512 and
    // 556.
    QCOMPARE(panel.View().geometry(), QRect(20, 88, 760, 360));
    QCOMPARE(panel.SendButton().geometry().topLeft(), QPoint(20, 468));
    QCOMPARE(panel.SaveButton().geometry().topLeft(), QPoint(20, 512));
    QCOMPARE(panel.RecommendationsButton().geometry().topLeft(), QPoint(20, 556));
    // QRect::right() is left + width - 1, hence 800 - 20 - 1 = 779 for a 20 px right margin.
    // Repeat ends 20 px left of finish, on the recommendations row.
    QCOMPARE(panel.FinishButton().geometry().right(), 800 - 20 - 1);
    QCOMPARE(panel.RepeatButton().geometry().right() + 1 + 20, panel.FinishButton().geometry().left());
    QCOMPARE(panel.RepeatButton().y(), 556);
    // No caption is cut, whatever the style's frame.
    for (QPushButton* button : panel.findChildren<QPushButton*>()) {
      QVERIFY(button->width() >= button->sizeHint().width());
    }
    // Too narrow for one bottom row: repeat and finish move up beside save,
    // clear of the recommendations button.
    host.resize(600, 460);
    QTRY_COMPARE(panel.width(), 600);
    QVERIFY(!panel.RepeatButton().geometry().intersects(panel.RecommendationsButton().geometry()));
    QVERIFY(!panel.RepeatButton().geometry().intersects(panel.SaveButton().geometry()));
    QCOMPARE(panel.FinishButton().geometry().right(), 600 - 20 - 1);
  }
};

// QTEST_MAIN builds the application object and runs the private slots one after another in the
// order they are declared, each _data slot feeding the slot of the same name.
QTEST_MAIN(ResultPanelTest)
#include "result_panel_test.moc"
