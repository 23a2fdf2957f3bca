#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <concepts>
#include <cstdint>
#include <span>
#include <type_traits>

// printf-style formatting with the meaning of the wide-character printf that
// the string table's formats are written for:
//   %s text, %c character, %d/%i signed, %u unsigned, %x/%X hexadecimal, %% percent;
//   flags "-", "+", " ", "0", "#"; a decimal width and precision; the length
//   prefixes h, l, ll, I32, I64 (integers are 32-bit unless ll or I64 is given).
// The format never reads past its arguments: a conversion without an argument
// yields "%!d(MISSING)", one whose argument is of the wrong kind "%!d(BADARG)",
// an unknown conversion "%!q(BADVERB)". Tests look for the "%!" marker.

class FormatArg {
 public:
  enum class Kind { kText, kSigned, kUnsigned };

  FormatArg(const QString& text) : kind_(Kind::kText), text_(text) {}
  FormatArg(QStringView text) : kind_(Kind::kText), text_(text) {}
  FormatArg(const char16_t* text) : kind_(Kind::kText), text_(text == nullptr ? QStringView() : QStringView(text)) {}
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  FormatArg(T value) {
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::kSigned;
      signed_ = value;
    } else {
      kind_ = Kind::kUnsigned;
      unsigned_ = value;
    }
  }

  Kind kind() const { return kind_; }
  QStringView text() const { return text_; }
  int64_t AsSigned() const { return kind_ == Kind::kSigned ? signed_ : static_cast<int64_t>(unsigned_); }
  uint64_t AsUnsigned() const { return kind_ == Kind::kSigned ? static_cast<uint64_t>(signed_) : unsigned_; }

 private:
  Kind kind_ = Kind::kText;
  QStringView text_;
  int64_t signed_ = 0;
  uint64_t unsigned_ = 0;
};

// Formats `format` with `args`. Any thread; never throws for a bad format.
QString FormatText(QStringView format, std::span<const FormatArg> args);

template <typename... Args>
QString Format(QStringView format, const Args&... args) {
  const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
  return FormatText(format, list);
}
