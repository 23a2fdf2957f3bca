#pragma once

#include "engine/result_item.h"
#include "report/support_sender.h"
#include "ui/call_timeline_chart.h"
#include "ui/main_interface.h"

#include <QColor>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QTextBrowser>
#include <QWidget>

#include <map>
#include <memory>
#include <thread>

#include "ui/all_recomendations_window.h"
class CColoredStaticCtrl;
class PathStrip;
class QPushButton;
class ResultPanel;
class SFToolTip;

// Colour of a rating's bullet, word and link.
QColor RatingColor(Rating rating);
// Colour of an item's value text.
QColor ValueColor();

// The read-only rich-text view of the result panel. It owns the balloon that
// shows a recommendation when its item's link is clicked; any left click in
// the view hides the balloon first. Window thread only.
class ResultRichEdit : public QTextBrowser {
  Q_OBJECT
 public:
  ResultRichEdit(ResultPanel& panel, QWidget* parent);
  SFToolTip& ToolTip() { return *tooltip_; }
  // Margins of the text: 10 pixels left, 6 right. Called again after the
  // text is emptied, which resets the document's frame.
  void ApplyTextSettings();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  ResultPanel& panel_;
  SFToolTip* tooltip_ = nullptr;
};

// The panel the main window shows when a run has ended: the overall rating,
// one line per result item with a "возможная причина?" link for items with a
// recommendation, and the five actions (send to support, save to file, all
// recommendations, repeat, finish). It keeps the finished run's log text,
// which the save and send actions write out. Above the items the path strip
// colours each stage of the way a call takes by the items that checked it;
// the sound-quality row ends in a "график разговора" link when the call's
// seconds are known, which opens the call second by second in a window of
// its own.
//
// How the main window uses it: construct it with its MainInterface as a child
// of the main window; when a run ends call SetResults(items, log text); inside
// RestartCheck() call Reset(); a left click elsewhere in the main window may
// call HideToolTip(). Window thread only.
class ResultPanel : public QWidget {
  Q_OBJECT
 public:
  ResultPanel(MainInterface& main, QWidget* parent = nullptr);
  // Waits for a send still running (at most the upload's time-out plus the
  // mail program's wait), so the report is not cut off.
  ~ResultPanel() override;

  // Shows a finished run: keeps `log_text` and the items (shared, in order),
  // renders them, enables the recommendations button when some item has a
  // recommendation, shows the overall rating and appends its line ("\r\n",
  // text 1010 and the rating's word) to the log text.
  void SetResults(const ResultList& items, const QString& log_text);
  // The media call of the run second by second, for the chart the
  // sound-quality row opens; set before SetResults (empty: no chart link).
  // `per_direction` false: the far end sent no reports (see CallTimelineChart).
  void SetCallTimeline(std::vector<CallTimelineChart::Second> seconds, bool per_direction);
  // Opens the chart of the call (the sound-quality row's chart link).
  void ShowCallChart();
  // Empties the log text, the items, the links, the view, the rating word and
  // the send note, ready for the next run.
  void Reset();

  // The five actions, as the buttons run them.
  void SendToSupport();
  void SaveToFile();
  // The warning of a save to `path` that failed: text 2100, why where the
  // folder tells (a read-only or closed folder, a disk without room for
  // `bytes`), and that the results are still there to save elsewhere.
  static QString SaveFailureText(const QString& path, qint64 bytes);
  void ShowAllRecommendations();
  void HideToolTip();
  // Shows the note that says how a send ended; the send action calls it on
  // the window thread when its thread has ended.
  void ShowSendResult(const SupportSendResult& result);

  // Where the send action uploads and how long it waits for the mail program;
  // the default is the brand's upload address.
  void SetSendOptions(const SupportSendOptions& options) { send_options_ = options; }

  const QString& LogText() const { return log_text_; }
  const ResultList& Items() const { return items_; }
  Rating OverallRatingShown() const { return overall_; }
  bool Sending() const { return send_thread_.joinable(); }
  PathStrip& Path() { return *path_; }
  // The chart window while it is open; null otherwise.
  QDialog* CallChartWindow() const { return chart_window_; }
  CallTimelineChart* CallChart() const;
  // Start position of each link in the view, and its item.
  const std::map<int, std::shared_ptr<ResultItem>>& Links() const { return links_; }
  ResultRichEdit& View() { return *view_; }
  SFToolTip& ToolTip() { return view_->ToolTip(); }
  CColoredStaticCtrl& RatingValue() { return *rating_value_; }
  CColoredStaticCtrl& SendNote() { return *send_note_; }
  // Under the overall rating after a cancelled run: the rating covers only
  // the checks that ran. Hidden otherwise.
  CColoredStaticCtrl& CancelledNote() { return *cancelled_note_; }
  QPushButton& SendButton() { return *send_button_; }
  QPushButton& SaveButton() { return *save_button_; }
  QPushButton& RecommendationsButton() { return *recommendations_button_; }
  QPushButton& RepeatButton() { return *repeat_button_; }
  QPushButton& FinishButton() { return *finish_button_; }
  // The recommendations window while it is open; null otherwise.
  AllRecomendationsWindow* RecommendationsWindow() const { return recommendations_window_; }

 Q_SIGNALS:
  // A send has ended (on the window thread, after the note is shown).
  void SendFinished(const SupportSendResult& result);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class ResultRichEdit;
  void RenderItem(const std::shared_ptr<ResultItem>& item);
  void OnLinkClicked(const QUrl& url);
  void SetNote(const QString& text, const QColor& color);
  void Layout();

  MainInterface& main_;
  ResultList items_;
  std::map<int, std::shared_ptr<ResultItem>> links_;
  QString log_text_;
  Rating overall_ = Rating::Good;
  CColoredStaticCtrl* rating_label_ = nullptr;
  CColoredStaticCtrl* rating_value_ = nullptr;
  CColoredStaticCtrl* checks_label_ = nullptr;
  PathStrip* path_ = nullptr;
  ResultRichEdit* view_ = nullptr;
  QPushButton* send_button_ = nullptr;
  QPushButton* save_button_ = nullptr;
  QPushButton* recommendations_button_ = nullptr;
  QPushButton* repeat_button_ = nullptr;
  QPushButton* finish_button_ = nullptr;
  CColoredStaticCtrl* send_note_ = nullptr;
  CColoredStaticCtrl* cancelled_note_ = nullptr;
  QPointer<AllRecomendationsWindow> recommendations_window_;
  std::vector<CallTimelineChart::Second> call_seconds_;
  bool call_per_direction_ = true;
  QPointer<QDialog> chart_window_;
  SupportSendOptions send_options_;
  std::thread send_thread_;
};
