#pragma once

#include "report/report_header.h"
#include "ui/resource_templates.h"

#include <QDialog>
#include <QFont>
#include <QSize>

#include <optional>

class CColoredStaticCtrl;
class QPushButton;

// Converts dialog units to pixels the way the system this replaces does: a
// horizontal unit is a quarter of the font's average character width, a
// vertical one an eighth of its height, both rounded to the nearest pixel.
struct DialogUnits {
  // Average width of the 52 Latin letters, rounded as the system does, and
  // the line height of `font`.
  static DialogUnits ForFont(const QFont& font);
  int baseX = 0;
  int baseY = 0;
  int X(int units) const;
  int Y(int units) const;
};

// The report dialog: asks for the user's name, e-mail, phone and a comment
// before a report goes to support. Built from dialog resource 1029 of the
// current bundle. With a login known, the e-mail field shows it and cannot be
// changed. "Отправить" checks the lengths (beep and focus on the first field
// that is too long) and that a phone or an e-mail is given. Window thread only.
class CReportDlg : public QDialog {
  Q_OBJECT
 public:
  // What DoModal returns.
  static constexpr int kSend = 1;
  static constexpr int kCancel = 2;
  static constexpr int kNoTemplate = -1;

  static constexpr int kNameId = 1002;
  static constexpr int kEmailId = 1003;
  static constexpr int kPhoneId = 1007;
  static constexpr int kCommentId = 1005;

  explicit CReportDlg(QWidget* owner);
  ~CReportDlg() override;

  // Runs the dialog modally: kSend, kCancel ("Отмена", Escape, the close
  // box), or kNoTemplate when the bundle's dialog resource could not be read.
  int DoModal();
  // True when the dialog resource was read and has the four fields.
  bool IsBuilt() const { return built_; }

  // The contact data after kSend: subject (empty), name, e-mail, phone and
  // comment as typed.
  ReportInfo Info() const { return info_; }

  // A field by its control id (kNameId …): a QLineEdit or a QPlainTextEdit.
  QWidget* Field(int id) const;
  QString FieldText(int id) const;
  void SetFieldText(int id, const QString& text);
  QPushButton* Button(int id) const;
  // The id of the field the last confirm stopped at; 0 when none did.
  int RejectedField() const { return rejected_field_; }
  // Why the last "Отправить" refused a text for its length, as shown beside
  // the field; empty when nothing was refused for it.
  const QString& RefusalText() const { return refusal_; }

  void reject() override;

 private:
  bool Build(const DialogTemplate& dialog);
  void Confirm();

  ReportInfo info_;
  bool built_ = false;
  int rejected_field_ = 0;
  QString refusal_;
};
