// Memory of the result panel over repeated runs, in one process: the panel in
// a small host window (offscreen) is filled with a run's results and a large
// log, drawn, its balloon and recommendations window opened, and reset, as
// "Повторить тест" does, many times over. Prints the resident memory after
// each round, the peak, and the growth from the second round to the last
// against the first round's own cost (the reference of the same run).
//
//   result_panel_memory_bench [rounds]        (default 20)
#include "engine/resources.h"
#include "ui/all_recomendations_window.h"
#include "ui/main_interface.h"
#include "ui/result_panel.h"
#include "ui/sf_tooltip.h"

#include <QApplication>
#include <QFile>
#include <QPixmap>

#include <cstdio>

namespace {

// A field of /proc/self/status in kilobytes ("VmRSS", "VmHWM"); -1 when unreadable.
long StatusKb(const char* field) {
  QFile file(QStringLiteral("/proc/self/status"));
  if (!file.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (line.startsWith(field)) return line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toLong();
  }
  return -1;
}

class Host : public QWidget, public MainInterface {
 public:
  Host() {
    fonts_.normal.setPixelSize(16);
    fonts_.bold.setPixelSize(16);
    fonts_.bold.setWeight(QFont::Bold);
    fonts_.large.setPixelSize(20);
    resize(600, 460);
    panel = new ResultPanel(*this, this);
    panel->setGeometry(rect());
  }
  const MainFonts& Fonts() const override { return fonts_; }
  void StartCheck() override {}
  void CancelCheck() override {}
  void RestartCheck() override { panel->Reset(); }
  ResultPanel* panel = nullptr;

 private:
  MainFonts fonts_;
};

ResultList Run(int round) {
  ResultList items;
  for (int i = 0; i < 14; ++i) {
    const Rating rating = static_cast<Rating>(i % 5);
    const QString recommendation = (i % 3 == 0) ? ResourceString(1043) + QString::number(round) : QString();
    auto item = std::make_shared<ResultItem>();
    item->rating = rating;
    item->title = ResourceString(1053) + QString::number(i);
    item->value = QStringLiteral("%1 ms").arg(i * 7);
    item->recommendation = recommendation;
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(2, atoi(argv[1])) : 20;
  // A log of the size a full run with its SIP message blocks writes (~300 KB).
  QString log;
  while (log.size() < 150000) log += QStringLiteral("SIP-IN: SIP/2.0 200 OK Via: SIP/2.0/UDP 127.0.0.1:5060 Проверка\r\n");

  const long start_kb = StatusKb("VmRSS");
  Host host;
  host.show();
  QApplication::processEvents();
  long first_kb = 0;
  long second_kb = 0;
  long last_kb = 0;
  for (int round = 1; round <= rounds; ++round) {
    host.panel->SetResults(Run(round), log);
    QApplication::processEvents();
    (void)host.grab();
    ResultRichEdit& view = host.panel->View();
    view.ToolTip().SetText(host.panel->Links().begin()->second->recommendation);
    view.ToolTip().Show(true);
    host.panel->ShowAllRecommendations();
    QApplication::processEvents();
    if (AllRecomendationsWindow* window = host.panel->RecommendationsWindow()) (void)window->grab();
    host.RestartCheck();
    if (AllRecomendationsWindow* window = host.panel->RecommendationsWindow()) window->close();
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const long rss = StatusKb("VmRSS");
    if (round == 1) first_kb = rss;
    if (round == 2) second_kb = rss;
    last_kb = rss;
    std::printf("round %2d: RSS %.1f MB\n", round, rss / 1024.0);
  }
  const long peak_kb = StatusKb("VmHWM");
  const long first_cost = first_kb - start_kb;
  std::printf("peak RSS %.1f MB (target <= 120 MB)\n", peak_kb / 1024.0);
  std::printf("first round cost %ld KB; growth from round 2 to %d: %ld KB (%.2f of the first round's cost)\n",
              first_cost, rounds, last_kb - second_kb,
              first_cost > 0 ? double(last_kb - second_kb) / double(first_cost) : 0.0);
  return 0;
}
