#pragma once

#include <QPainterPath>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

class QLabel;

// The balloon the result view shows next to the mouse pointer: a frameless
// tool window with a rounded body and a pointer at its tip, its text wrapped
// at kMaxTipWidth pixels. The text is plain: markup shows as typed, and only
// a whole "<a href=\"http(s)://…\">label</a>" is drawn as a link. The balloon
// is transparent to the mouse: a click on it reaches what lies under it, such
// as the next "возможная причина?" link. It goes away when its owner's window
// is moved, hidden or minimised, rather than stay behind at the old place.
// Window thread only.
class SFToolTip : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMaxTipWidth = 400;
  // Timer id 101 of the system this replaces: it hides the balloon.
  static constexpr int kHideTimerId = 101;
  static constexpr int kHideAfterMs = 15000;

  // A balloon for `owner`, hidden; it goes away with its owner. Its tracking
  // position starts at the horizontal centre of the owner and 3 pixels below
  // its vertical centre.
  explicit SFToolTip(QWidget* owner);
  ~SFToolTip() override;

  // Shows (true) or hides (false) the balloon at the tracking position.
  virtual void Show(bool show);
  // Moves the tracking position to the mouse pointer and shows the balloon.
  void ShowAtCursor();
  // Puts the pointer's tip at `global` (screen coordinates).
  void SetTrackPosition(const QPoint& global);
  QPoint TrackPosition() const { return track_; }

  void SetText(const QString& text);
  QString Text() const { return text_; }
  // The rich text the label shows: `text` with every character escaped, line
  // breaks kept, and the http/https anchors described above made live.
  static QString RenderText(const QString& text);

  // (Re)starts the timer that hides the balloon after `ms` milliseconds.
  void StartHideTimer(int ms = kHideAfterMs);
  bool HideTimerActive() const { return hide_timer_.isActive(); }
  int HideTimerInterval() const { return hide_timer_.interval(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Where the window system gives the balloon the mouse all the same (an X
  // server whose windows cannot let input through), each button press and
  // release goes on to the owner's window under the pointer.
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void Place();
  void PassOn(QMouseEvent* event);
  // Outline of the body and its pointer in the window's coordinates.
  QPainterPath BalloonPath() const;

  QPointer<QWidget> owner_;
  QPointer<QWidget> watched_window_;  // the owner's top-level window, watched while shown
  QLabel* label_ = nullptr;
  QString text_;
  QPoint track_;
  QTimer hide_timer_;
  bool pointer_up_ = true;  // the pointer stands above the body
  int pointer_x_ = 22;      // horizontal position of the pointer's tip in the window
};
