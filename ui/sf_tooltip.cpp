#include "ui/sf_tooltip.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QScreen>
#include <QTextDocument>

#include <algorithm>

namespace {

constexpr int kPadding = 10;       // between the body's edge and the text
constexpr int kPointerHeight = 12; // the pointer below or above the body
constexpr int kPointerOffset = 22; // horizontal distance of the pointer's tip from the body's left edge
constexpr int kRadius = 8;

const QColor kBalloonBackground(255, 255, 225);
const QColor kBalloonBorder(118, 118, 118);

QString EscapePlain(const QString& text) {
  QString html = text.toHtmlEscaped();
  html.replace(QStringLiteral("\r\n"), QStringLiteral("<br>"));
  html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
  html.replace(QLatin1Char('\r'), QStringLiteral("<br>"));
  return html;
}

}  // namespace

SFToolTip::SFToolTip(QWidget* owner)
    : QWidget(owner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint |
                         Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput),
      owner_(owner) {
  // Stays-on-top is what X11 gives a tool tip in any case. Asked for here,
  // the window system's window is made once: Qt's X11 layer otherwise finds
  // the hint added at the first show, makes the window anew, and leaves the
  // new one without the empty input region, so that it takes every click in
  // its rectangle, the links it covers too.
  // The balloon's shape is a window mask rather than a transparent
  // background, so that it looks the same on a desktop without compositing.
  setAttribute(Qt::WA_ShowWithoutActivating);
  label_ = new QLabel(this);
  label_->setTextFormat(Qt::RichText);
  label_->setWordWrap(true);
  label_->setOpenExternalLinks(true);
  label_->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  label_->setAttribute(Qt::WA_TransparentForMouseEvents);
  QPalette palette = label_->palette();
  palette.setColor(QPalette::WindowText, Qt::black);
  label_->setPalette(palette);
  hide_timer_.setSingleShot(true);
  hide_timer_.setInterval(kHideAfterMs);
  connect(&hide_timer_, &QTimer::timeout, this, [this] { Show(false); });
  if (owner) {
    const QRect frame = owner->frameGeometry();
    const QPoint centre = owner->isWindow() ? frame.center() : owner->mapToGlobal(owner->rect().center());
    track_ = QPoint(centre.x(), centre.y() + 3);
  }
  hide();
}

SFToolTip::~SFToolTip() = default;

QString SFToolTip::RenderText(const QString& text) {
  // Only a whole anchor to a web address is a link; anything else, including
  // "javascript:" or a half-written tag, is shown character for character.
  static const QRegularExpression anchor(
      QStringLiteral("<a\\s+href\\s*=\\s*\"(https?://[^\"<>\\s]+)\"\\s*>([^<]*)</a>"),
      QRegularExpression::CaseInsensitiveOption);
  QString html;
  qsizetype done = 0;
  for (auto it = anchor.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    html += EscapePlain(text.mid(done, match.capturedStart() - done));
    const QString label = match.captured(2).isEmpty() ? match.captured(1) : match.captured(2);
    html += QStringLiteral("<a href=\"%1\">%2</a>").arg(match.captured(1).toHtmlEscaped(), EscapePlain(label));
    done = match.capturedEnd();
  }
  html += EscapePlain(text.mid(done));
  return html;
}

void SFToolTip::SetText(const QString& text) {
  text_ = text;
  label_->setText(RenderText(text));
  if (isVisible()) Place();
}

void SFToolTip::SetTrackPosition(const QPoint& global) {
  track_ = global;
  if (isVisible()) Place();
}

void SFToolTip::Show(bool show) {
  if (!show) {
    hide_timer_.stop();
    hide();
    return;
  }
  Place();
  QWidget::show();
  raise();
  if (owner_ && watched_window_ != owner_->window()) {
    if (watched_window_) watched_window_->removeEventFilter(this);
    watched_window_ = owner_->window();
    watched_window_->installEventFilter(this);
  }
}

void SFToolTip::mousePressEvent(QMouseEvent* event) { PassOn(event); }

void SFToolTip::mouseReleaseEvent(QMouseEvent* event) { PassOn(event); }

void SFToolTip::PassOn(QMouseEvent* event) {
  event->accept();
  if (!owner_) return;
  QWidget* window = owner_->window();
  const QPointF global = event->globalPosition();
  QWidget* target = window->childAt(window->mapFromGlobal(global.toPoint()));
  if (target == nullptr) target = window;
  QMouseEvent passed(event->type(), target->mapFromGlobal(global), global, event->button(), event->buttons(),
                     event->modifiers());
  QApplication::sendEvent(target, &passed);
}

bool SFToolTip::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watched_window_ && isVisible()) {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Hide:
      case QEvent::WindowStateChange:
      case QEvent::Close: Show(false); break;
      default: break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void SFToolTip::ShowAtCursor() {
  track_ = QCursor::pos();
  Show(true);
}

void SFToolTip::StartHideTimer(int ms) { hide_timer_.start(ms); }

void SFToolTip::Place() {
  // Width: the text's own width up to the maximum, then as high as it needs.
  QTextDocument measure;
  measure.setDefaultFont(label_->font());
  measure.setHtml(label_->text());
  measure.setDocumentMargin(0);
  const int max_text = kMaxTipWidth - 2 * kPadding;
  const int text_width = std::clamp(int(measure.idealWidth()) + 2, 40, max_text);
  const int text_height = std::max(label_->heightForWidth(text_width), label_->fontMetrics().height());
  const int body_width = text_width + 2 * kPadding;
  const int body_height = text_height + 2 * kPadding;

  QScreen* screen = QGuiApplication::screenAt(track_);
  if (!screen && owner_) screen = owner_->screen();
  const QRect area = screen ? screen->availableGeometry() : QRect(track_ - QPoint(2000, 2000), QSize(4000, 4000));
  // The pointer goes up to the mouse from a body below it, unless the body
  // would leave the screen at the bottom.
  pointer_up_ = track_.y() + kPointerHeight + body_height <= area.bottom() + 1;
  int left = track_.x() - kPointerOffset;
  left = std::clamp(left, area.left(), std::max(area.left(), area.right() + 1 - body_width));
  pointer_x_ = std::clamp(track_.x() - left, kRadius + 6, body_width - kRadius - 6);
  const int top = pointer_up_ ? track_.y() : track_.y() - kPointerHeight - body_height;
  setGeometry(left, top, body_width, body_height + kPointerHeight);
  label_->setGeometry(kPadding, (pointer_up_ ? kPointerHeight : 0) + kPadding, text_width, text_height);
  setMask(QRegion(BalloonPath().toFillPolygon().toPolygon()));
  update();
}

QPainterPath SFToolTip::BalloonPath() const {
  const int body_top = pointer_up_ ? kPointerHeight : 0;
  const QRectF body(0.5, body_top + 0.5, width() - 1.0, height() - kPointerHeight - 1.0);
  QPainterPath path;
  path.addRoundedRect(body, kRadius, kRadius);
  QPainterPath pointer;
  const double tip_y = pointer_up_ ? 0.0 : height();
  const double base_y = pointer_up_ ? body.top() + 1.0 : body.bottom() - 1.0;
  pointer.moveTo(pointer_x_ - 7, base_y);
  pointer.lineTo(pointer_x_, tip_y);
  pointer.lineTo(pointer_x_ + 7, base_y);
  pointer.closeSubpath();
  return path.united(pointer);
}

void SFToolTip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(kBalloonBorder, 1.0));
  painter.setBrush(kBalloonBackground);
  painter.drawPath(BalloonPath());
}
