#pragma once

#include <QString>

#include <cstdint>
#include <exception>

namespace Revizerar::Model {

// The program's error exception: a numeric code (an HRESULT such as E_FAIL or
// E_OUTOFMEMORY, or one of the report subsystem's own codes such as -101) and,
// for the log, an optional text.
class ESFException : public std::exception {
 public:
  explicit ESFException(int32_t code, QString text = {}) : code_(code), text_(std::move(text)) {
    what_ = QStringLiteral("ESFException 0x%1").arg(static_cast<uint32_t>(code_), 8, 16, QLatin1Char('0')).toUtf8();
    if (!text_.isEmpty()) what_ += ": " + text_.toUtf8();
  }
  int32_t Code() const { return code_; }
  const QString& Text() const { return text_; }
  const char* what() const noexcept override { return what_.constData(); }

 private:
  int32_t code_;
  QString text_;
  QByteArray what_;
};

}  // namespace Revizerar::Model
