// Fuzz target of the login rule: the regular expressions must agree with the
// rule written out by hand, character by character, on any text.
#include "ui/reg_exp_helper.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

bool InUserClass(QChar c) {
  return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
         c == QLatin1Char('#') || c == QLatin1Char('*') || c == QLatin1Char('_') || c == QLatin1Char('-');
}

bool IsLetterOrDigit(QChar c) {
  return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

// The rule by hand: after the first "#", one at sign; the user part of the
// class and dots, starting with no dot and ending with none; the domain of
// two or more labels of letters, digits and hyphens joined by dots, the last
// of letters and digits only.
bool ByHand(const QString& login) {
  if (login.isEmpty()) return false;
  QString text = login.toLower();
  const qsizetype hash = text.indexOf(QLatin1Char('#'));
  if (hash >= 0) text = text.mid(hash + 1);
  if (text.count(QLatin1Char('@')) != 1) return false;
  const qsizetype at = text.indexOf(QLatin1Char('@'));
  const QString user = text.left(at);
  const QString domain = text.mid(at + 1);
  if (user.isEmpty() || !InUserClass(user.front()) || user.back() == QLatin1Char('.')) return false;
  for (QChar c : user) {
    if (!InUserClass(c) && c != QLatin1Char('.')) return false;
  }
  const QStringList labels = domain.split(QLatin1Char('.'));
  if (labels.size() < 2) return false;
  for (qsizetype i = 0; i < labels.size(); ++i) {
    if (labels[i].isEmpty()) return false;
    for (QChar c : labels[i]) {
      if (!IsLetterOrDigit(c) && (i == labels.size() - 1 || c != QLatin1Char('-'))) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString login = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  if (IsValidLogin(login) != ByHand(login)) std::abort();
  return 0;
}
