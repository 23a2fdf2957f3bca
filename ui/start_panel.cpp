#include "ui/start_panel.h"

#include "engine/check_settings.h"
#include "engine/resources.h"
#include "engine/text_format.h"
#include "ui/reg_exp_helper.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMessageBox>
#include <QRegularExpression>

#include <algorithm>

namespace {

constexpr uint16_t kAboutTextId = 10009;
constexpr uint16_t kStartCaptionId = 1002;
constexpr uint16_t kPlaceholderId = 1065;
constexpr uint16_t kPromptId = 1066;
constexpr uint16_t kWarningTextId = 1067;
constexpr uint16_t kWarningCaptionId = 1021;
constexpr uint16_t kGivenLoginId = 2202;

bool IsEnter(const QKeyEvent* event) { return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter; }

void BlackOnWhite(CColoredStaticCtrl* label) { label->SetColors(ColorFromColorRef(0x000000), ColorFromColorRef(0xFFFFFF)); }

}  // namespace

StartPanel::CStartPanelEdit::CStartPanelEdit(StartPanel& panel, const QString& text)
    : QLineEdit(text, &panel), panel_(panel) {
  // A login copied from a mail or a web page brings line breaks along, which
  // a one-line field would keep as invisible characters: the field keeps one
  // line, each piece without the blanks around it.
  connect(this, &QLineEdit::textEdited, this, [this](const QString& edited) {
    if (!edited.contains(QLatin1Char('\n')) && !edited.contains(QLatin1Char('\r'))) return;
    static const QRegularExpression kLineBreak(QStringLiteral("[ \t]*[\r\n]+[ \t]*"));
    QString joined = edited;
    joined.replace(kLineBreak, QString());
    setText(joined.trimmed());
  });
}

void StartPanel::CStartPanelEdit::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  panel_.OnEditNotification();
}

void StartPanel::CStartPanelEdit::mousePressEvent(QMouseEvent* event) {
  panel_.OnEditNotification();
  QLineEdit::mousePressEvent(event);
}

void StartPanel::CStartPanelEdit::keyPressEvent(QKeyEvent* event) {
  if (IsEnter(event)) {
    enter_pressed_ = true;
    event->accept();
    return;
  }
  panel_.OnEditNotification();
  QLineEdit::keyPressEvent(event);
}

void StartPanel::CStartPanelEdit::keyReleaseEvent(QKeyEvent* event) {
  // Only a release whose press came here too: the release of the Enter that
  // closed the warning box arrives here once the focus is back, and must not
  // bring the box up again.
  if (IsEnter(event) && !event->isAutoRepeat() && enter_pressed_) {
    enter_pressed_ = false;
    event->accept();
    panel_.Start();
    return;
  }
  QLineEdit::keyReleaseEvent(event);
}

StartPanel::StartPanel(MainInterface& main, QWidget* parent) : QWidget(parent), main_(main) {
  const MainFonts& fonts = main_.Fonts();
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, ColorFromColorRef(0xFFFFFF));
  setPalette(p);

  about_ = new CColoredStaticCtrl(ResourceString(kAboutTextId), this);
  BlackOnWhite(about_);
  about_->setFont(fonts.large);
  about_->setWordWrap(true);
  about_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  start_ = new QPushButton(ResourceString(kStartCaptionId), this);
  start_->setFont(fonts.normal);
  start_->setDefault(false);
  start_->setAutoDefault(false);
  connect(start_, &QPushButton::clicked, this, &StartPanel::Start);

  if (Login().isEmpty()) {
    edit_ = new CStartPanelEdit(*this, ResourceString(kPlaceholderId));
    edit_->setObjectName(QStringLiteral("login%1").arg(kLoginEditId));
    edit_->setFont(fonts.normal);
    prompt_ = new CColoredStaticCtrl(ResourceString(kPromptId), this);
    BlackOnWhite(prompt_);
    prompt_->setFont(fonts.normal);
    // The field is typed into before the button is pressed, and has the
    // keyboard focus from the start.
    setTabOrder(edit_, start_);
    setFocusProxy(edit_);
    edit_->setFocus(Qt::OtherFocusReason);
    // The focus empties the field of its placeholder text at once; the same
    // text stays as the field's grey hint until something is typed.
    edit_->setPlaceholderText(ResourceString(kPlaceholderId));
  } else {
    given_ = new CColoredStaticCtrl(Format(ResourceString(kGivenLoginId), Login()), this);
    BlackOnWhite(given_);
    given_->setFont(fonts.normal);
    given_->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    given_->setWordWrap(true);
    // A login too long for the box shows its start and end; the whole text is its tooltip.
    given_->setToolTip(Login());
  }
  Layout();
}

void StartPanel::OnEditNotification() {
  if (edit_ != nullptr && edit_->text() == ResourceString(kPlaceholderId)) edit_->clear();
}

void StartPanel::Start() {
  if (edit_ == nullptr) {
    main_.StartCheck();
    return;
  }
  const QString text = edit_->text();
  const bool valid = text != ResourceString(kPlaceholderId) && IsValidLogin(text);
  if (!valid) {
    QMessageBox::warning(this, ResourceString(kWarningCaptionId), ResourceString(kWarningTextId));
    edit_->setFocus(Qt::OtherFocusReason);
    return;
  }
  Login() = text;
  main_.StartCheck();
}

void StartPanel::keyReleaseEvent(QKeyEvent* event) {
  if (IsEnter(event) && !event->isAutoRepeat()) {
    // The panel itself has the focus: the same start as the button's, so a
    // typed login is still checked before it is used.
    event->accept();
    Start();
    return;
  }
  QWidget::keyReleaseEvent(event);
}

void StartPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Layout();
}

void StartPanel::Layout() {
  const int w = width();
  const int h = height();
  const int box_w = std::min(w, 350);
  const int box_h = std::min(h, 400);
  const int dx = (w - box_w) / 2;
  const int dy = (h - box_h) / 2;
  if (about_ != nullptr) about_->setGeometry(dx + 20, dy + 20, box_w - 40, box_h - 96 - 20);
  QRect button;
  if (start_ != nullptr) {
    const int caption = QFontMetrics(start_->font()).horizontalAdvance(start_->text());
    button = QRect((box_w - caption - 56) / 2, box_h - 76, caption + 56, 56);
    start_->setGeometry(button.translated(dx, dy));
  }
  const QRect field(button.left() + (button.width() - 300) / 2, button.top() - 40, 300, 20);
  if (edit_ != nullptr) edit_->setGeometry(field.translated(dx, dy));
  if (prompt_ != nullptr) prompt_->setGeometry(field.translated(dx, dy - 20));
  if (given_ != nullptr) {
    // Where prompt and field would stand, two lines high, the box's width.
    const QRect row(20, button.top() - 60, box_w - 40, 40);
    // A login wider than the box shows its start and end on the second line.
    const QString login = QFontMetrics(given_->font()).elidedText(Login(), Qt::ElideMiddle, row.width());
    given_->setText(Format(ResourceString(kGivenLoginId), login));
    given_->setGeometry(row.translated(dx, dy));
  }
}
