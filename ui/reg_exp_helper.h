#pragma once

#include <QRegularExpression>
#include <QString>

// The process-wide holder of the compiled regular expressions the panels use.
// Made on first use (thread-safe) and kept until the program ends.
class RegExpHelper {
 public:
  // The one instance; null only when it could not be made, after a message box
  // (without a GUI application, a line on stderr) has said so.
  static RegExpHelper* Instance();

  // The login rule: a user part of letters, digits and "#*_-." that neither
  // starts nor ends with a dot, exactly one at sign, and a domain of at least
  // two labels whose last one has only letters and digits. Letter case does
  // not matter. Everything up to and including the first "#" is ignored.
  bool IsValidLogin(const QString& login) const;

  // The two patterns, exactly as stored.
  static const char16_t kLocalPartPattern[];
  static const char16_t kDomainPattern[];

 private:
  RegExpHelper();

  QRegularExpression local_part_;
  QRegularExpression domain_;
};

// The login rule through the process-wide helper; a login is refused when the
// helper could not be made.
bool IsValidLogin(const QString& login);
