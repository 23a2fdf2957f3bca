/*
 * Builds the report dialog from a dialog template read from the resources, placing every control
 * by dialog units computed from the template's font. Build runs once from the constructor and
 * records success in built_; DoModal returns kNoTemplate without showing anything when the build
 * failed. Each control is found again through its object name "control<id>", which Field,
 * FieldText and SetFieldText use. Confirm copies the four fields into info_ after checking their
 * lengths and that some contact is given, then ends the dialog with kSend.
 */
#include "ui/report_dlg.h"

#include "engine/check_settings.h"
#include "engine/resources.h"
#include "engine/text_format.h"
#include "ui/colored_static_ctrl.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolTip>

namespace {

constexpr uint32_t kDialogId = 1029;
constexpr uint16_t kNeedContactId = 1063;
constexpr uint16_t kTooLongId = 2203;
constexpr int kOkId = 1;
constexpr int kCancelId = 2;

// Limits used when the resource gives none.
constexpr int kDefaultFieldLimit = 200;
constexpr int kDefaultCommentLimit = 2000;

// The system's dialog font stands behind this face name; here it is the
// desktop's own font.
QFont DialogFont(const DialogTemplate& dialog) {
  QFont font = QApplication::font();
  const QString face = dialog.fontFace;
  // The two shell dialog faces keep the application font's family; any other face name is used as
  // given. The point size always comes from the template.
  if (!face.isEmpty() && face != QStringLiteral("MS Shell Dlg") && face != QStringLiteral("MS Shell Dlg 2")) {
    font.setFamily(face);
  }
  font.setPointSize(dialog.fontPoints);
  return font;
}

// Any value other than right or center gives left alignment.
Qt::Alignment Alignment(const QString& align) {
  if (align == QStringLiteral("right")) return Qt::AlignRight | Qt::AlignTop;
  if (align == QStringLiteral("center")) return Qt::AlignHCenter | Qt::AlignTop;
  return Qt::AlignLeft | Qt::AlignTop;
}

// Rounds a * b / c to the nearest whole number, halves away from zero.
int MulDiv(int a, int b, int c) {
  const long long product = static_cast<long long>(a) * b;
  const long long half = c / 2;
  // Rounds to the nearest whole number: 7 * 6 / 4 = 10.5 gives (42 + 2) / 4 = 11, and -42 / 4
  // gives (-42 - 2) / 4 = -11.
  return static_cast<int>(product >= 0 ? (product + half) / c : (product - half) / c);
}

}  // namespace

DialogUnits DialogUnits::ForFont(const QFont& font) {
  const QFontMetrics metrics(font);
  // The 52 letters measure twice the average width of one letter times 26.
  const int width = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  DialogUnits units;
  // Halving with rounding gives the average letter width. For a measured width of 364, 364 / 26 =
  // 14 and (14 + 1) / 2 = 7.
  units.baseX = (width / 26 + 1) / 2;
  units.baseY = metrics.height();
  return units;
}

// A horizontal dialog unit is a quarter of baseX and a vertical one an eighth of baseY. With baseX
// 7, 100 units across give 175 pixels.
int DialogUnits::X(int units) const { return MulDiv(units, baseX, 4); }
int DialogUnits::Y(int units) const { return MulDiv(units, baseY, 8); }

CReportDlg::CReportDlg(QWidget* owner) : QDialog(owner) {
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setModal(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::white);
  setPalette(palette);
  setAutoFillBackground(true);
  // When the template is missing or cannot be read, built_ stays false and the dialog has no
  // controls.
  if (const std::optional<DialogTemplate> dialog = ReadDialogTemplate(Resources().Raw(kDialogId, QStringLiteral("DIALOG")))) {
    built_ = Build(*dialog);
  }
}

CReportDlg::~CReportDlg() = default;

bool CReportDlg::Build(const DialogTemplate& dialog) {
  // All four fields must be edit controls, or the build stops before any widget is made.
  for (int id : {kNameId, kEmailId, kPhoneId, kCommentId}) {
    const DialogControl* control = dialog.Find(id);
    if (!control || control->kind != QStringLiteral("edit")) return false;
  }
  setWindowTitle(dialog.title);
  const QFont font = DialogFont(dialog);
  setFont(font);
  const DialogUnits units = DialogUnits::ForFont(font);
  auto place = [&units](QWidget* widget, const QRect& rect) {
    widget->setGeometry(units.X(rect.left()), units.Y(rect.top()), units.X(rect.width()), units.Y(rect.height()));
  };
  setFixedSize(units.X(dialog.size.width()), units.Y(dialog.size.height()));

  // Buddies are linked only after every control exists, since a label may name a field that comes
  // after it.
  std::vector<std::pair<CColoredStaticCtrl*, int>> buddies;
  for (const DialogControl& control : dialog.controls) {
    QWidget* widget = nullptr;
    if (control.kind == QStringLiteral("static")) {
      auto* label = new CColoredStaticCtrl(control.text, this);
      label->SetColors(Qt::black, Qt::white);
      label->setAlignment(Alignment(control.align));
      if (control.buddy != 0) buddies.emplace_back(label, control.buddy);
      widget = label;
    } else if (control.kind == QStringLiteral("edit")) {
      if (control.multiline) {
        auto* edit = new QPlainTextEdit(control.text, this);
        edit->setTabChangesFocus(true);
        widget = edit;
      } else {
        auto* edit = new QLineEdit(control.text, this);
        edit->setMaxLength(std::max(32767, control.maxLength + 1));
        widget = edit;
      }
      // White and black while the field can be typed into; a locked field
      // (the e-mail taken from the login) keeps the style's grey look.
      QPalette palette = widget->palette();
      for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Base, Qt::white);
        palette.setColor(group, QPalette::Text, Qt::black);
      }
      palette.setColor(QPalette::Disabled, QPalette::Base, QPalette().color(QPalette::Active, QPalette::Window));
      palette.setColor(QPalette::Disabled, QPalette::Text, QPalette().color(QPalette::Disabled, QPalette::Text));
      widget->setPalette(palette);
      // The template's length limit is kept on the widget for Confirm; 0 there means Confirm uses
      // its own default.
      widget->setProperty("rvzLimit", control.maxLength);
    } else {
      auto* button = new QPushButton(control.text, this);
      button->setDefault(control.isDefault);
      button->setAutoDefault(control.isDefault);
      const int id = control.id;
      // Only the controls with ids 1 and 2 are connected; any other button does nothing when
      // clicked.
      if (id == kOkId) connect(button, &QPushButton::clicked, this, &CReportDlg::Confirm);
      else if (id == kCancelId) connect(button, &QPushButton::clicked, this, &CReportDlg::reject);
      widget = button;
    }
    // Field looks controls up by this name, so the name must stay in step with Field.
    widget->setObjectName(QStringLiteral("control%1").arg(control.id));
    widget->setProperty("controlId", control.id);
    place(widget, control.rect);
  }
  for (const auto& [label, buddy] : buddies) {
    if (QWidget* target = findChild<QWidget*>(QStringLiteral("control%1").arg(buddy))) label->setBuddy(target);
  }

  // The login of the run is the e-mail address; it cannot be changed here.
  const QString login = Login();
  if (!login.isEmpty()) Field(kEmailId)->setEnabled(false);
  // Every field except the e-mail starts empty.
  info_ = ReportInfo{};
  info_.email = login;
  SetFieldText(kNameId, info_.realName);
  SetFieldText(kEmailId, info_.email);
  SetFieldText(kPhoneId, info_.phone);
  SetFieldText(kCommentId, info_.description);
  Field(kNameId)->setFocus();
  return true;
}

int CReportDlg::DoModal() {
  if (!built_) return kNoTemplate;
  // Focus is set again before each showing of the dialog.
  Field(kNameId)->setFocus();
  return exec();
}

QWidget* CReportDlg::Field(int id) const {
  return findChild<QWidget*>(QStringLiteral("control%1").arg(id));
}

QPushButton* CReportDlg::Button(int id) const {
  return qobject_cast<QPushButton*>(Field(id));
}

QString CReportDlg::FieldText(int id) const {
  QWidget* field = Field(id);
  if (auto* line = qobject_cast<QLineEdit*>(field)) return line->text();
  if (auto* text = qobject_cast<QPlainTextEdit*>(field)) return text->toPlainText();
  return {};
}

void CReportDlg::SetFieldText(int id, const QString& text) {
  QWidget* field = Field(id);
  if (auto* line = qobject_cast<QLineEdit*>(field)) line->setText(text);
  else if (auto* edit = qobject_cast<QPlainTextEdit*>(field)) edit->setPlainText(text);
}

void CReportDlg::Confirm() {
  // The rejected field and refusal text from an earlier attempt are cleared first.
  rejected_field_ = 0;
  refusal_.clear();
  struct Target {
    int id;
    QString* text;
    int default_limit;
  };
  const Target targets[] = {{kNameId, &info_.realName, kDefaultFieldLimit},
                            {kEmailId, &info_.email, kDefaultFieldLimit},
                            {kPhoneId, &info_.phone, kDefaultFieldLimit},
                            {kCommentId, &info_.description, kDefaultCommentLimit}};
  // Fields are checked in order and the first one that is too long stops the check, so fields
  // before it have already been copied into info_. Lengths are counted in QString characters.
  for (const Target& target : targets) {
    const QString text = FieldText(target.id);
    const int resource_limit = Field(target.id)->property("rvzLimit").toInt();
    const int limit = resource_limit > 0 ? resource_limit : target.default_limit;
    if (text.size() > limit) {
      QApplication::beep();
      QWidget* field = Field(target.id);
      field->setFocus();
      rejected_field_ = target.id;
      // The beep alone does not say what is wrong.
      refusal_ = Format(ResourceString(kTooLongId), limit, static_cast<int>(text.size()));
      // The tip appears at the field's bottom-left corner, in screen coordinates.
      QToolTip::showText(field->mapToGlobal(QPoint(0, field->height())), refusal_, field);
      return;
    }
    *target.text = text;
  }
  // A report needs a phone number or an e-mail address. Without either, the dialog stays open on
  // the e-mail field after the error box.
  if (!info_.phone.isEmpty() || !info_.email.isEmpty()) {
    done(kSend);
    return;
  }
  rejected_field_ = kEmailId;
  Field(kEmailId)->setFocus();
  QMessageBox::critical(this, windowTitle(), ResourceString(kNeedContactId));
}

// QDialog calls reject for Esc and for closing the window, so both end the dialog with kCancel.
void CReportDlg::reject() { done(kCancel); }
