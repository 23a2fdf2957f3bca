/*
 * Expands printf-style conversions in a UTF-16 format against typed arguments, writing each error
 * into the output as a "%!" marker instead of failing. FormatText copies plain characters and
 * parses each conversion's flags, width, precision and length prefix into a Spec. It then takes
 * the next argument in order. Integers go through FormatInteger, and every conversion ends in Pad,
 * which applies the width.
 */
#include "engine/text_format.h"

namespace {

// A precision of -1 means none was given; wide64 is set only by the ll or I64 prefix.
struct Spec {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool zero = false;
  bool alternate = false;
  int width = 0;
  int precision = -1;
  bool wide64 = false;
  QChar verb;
};

// With verb 'd' and "MISSING" this gives "%!d(MISSING)".
QString Marker(QChar verb, const char* what) {
  return QStringLiteral("%!") + verb + QLatin1Char('(') + QLatin1String(what) + QLatin1Char(')');
}

// A body as wide as the width or wider is appended unchanged. With zero fill, sign_prefix_length
// characters stay in front: "-42", width 6, prefix 1 gives "-00042".
void Pad(QString& out, const QString& body, const Spec& spec, QChar fill, int sign_prefix_length) {
  const int padding = spec.width - static_cast<int>(body.size());
  if (padding <= 0) {
    out += body;
  } else if (spec.left) {
    out += body;
    out += QString(padding, QLatin1Char(' '));
  } else if (fill == QLatin1Char('0')) {
    // Zeros go between the sign (or 0x) and the digits.
    out += body.left(sign_prefix_length);
    out += QString(padding, QLatin1Char('0'));
    out += body.mid(sign_prefix_length);
  } else {
    out += QString(padding, QLatin1Char(' '));
    out += body;
  }
}

void FormatInteger(QString& out, const Spec& spec, const FormatArg& arg) {
  const char verb = static_cast<char>(spec.verb.unicode());
  QString digits;
  QString prefix;
  if (verb == 'd' || verb == 'i') {
    // Without wide64 only the low 32 bits count and are read as signed, so an argument of
    // 4294967295 prints -1.
    const int64_t value = spec.wide64 ? arg.AsSigned() : static_cast<int32_t>(static_cast<uint32_t>(arg.AsUnsigned()));
    // Negating in unsigned arithmetic keeps INT64_MIN representable, since its magnitude
    // 9223372036854775808 fits in uint64_t.
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    digits = QString::number(magnitude);
    if (value < 0) {
      prefix = QStringLiteral("-");
    } else if (spec.plus) {
      prefix = QStringLiteral("+");
    } else if (spec.space) {
      prefix = QStringLiteral(" ");
    }
  } else {
    const uint64_t value = spec.wide64 ? arg.AsUnsigned() : static_cast<uint32_t>(arg.AsUnsigned());
    if (verb == 'u') {
      digits = QString::number(value);
    } else {
      digits = QString::number(value, 16);
      if (verb == 'X') digits = digits.toUpper();
      // The prefix is added only for a nonzero value, so %#x of 0 prints "0".
      if (spec.alternate && value != 0) prefix = verb == 'X' ? QStringLiteral("0X") : QStringLiteral("0x");
    }
  }
  if (spec.precision >= 0) {
    // An explicit precision is the least number of digits; 0 with value 0 prints nothing.
    if (spec.precision == 0 && digits == QLatin1String("0")) digits.clear();
    if (digits.size() < spec.precision) digits.prepend(QString(spec.precision - digits.size(), QLatin1Char('0')));
  }
  // A '-' flag or an explicit precision turns zero fill into spaces, so %05.3d of 7 gives "  007".
  const bool zero_fill = spec.zero && !spec.left && spec.precision < 0;
  Pad(out, prefix + digits, spec, zero_fill ? QLatin1Char('0') : QLatin1Char(' '), static_cast<int>(prefix.size()));
}

}  // namespace

// Arguments are consumed left to right, one per conversion other than %%; any left over are
// ignored.
QString FormatText(QStringView format, std::span<const FormatArg> args) {
  QString out;
  out.reserve(format.size() + 16);
  size_t next_arg = 0;
  const qsizetype n = format.size();
  qsizetype i = 0;
  while (i < n) {
    const QChar c = format[i];
    if (c != QLatin1Char('%')) {
      out += c;
      ++i;
      continue;
    }
    ++i;
    if (i >= n) {
      out += Marker(QLatin1Char('%'), "NOVERB");
      break;
    }
    Spec spec;
    for (; i < n; ++i) {
      const QChar f = format[i];
      if (f == QLatin1Char('-')) spec.left = true;
      else if (f == QLatin1Char('+')) spec.plus = true;
      else if (f == QLatin1Char(' ')) spec.space = true;
      else if (f == QLatin1Char('0')) spec.zero = true;
      else if (f == QLatin1Char('#')) spec.alternate = true;
      else break;
    }
    // Widths and precisions are capped so that a hostile format cannot ask for gigabytes.
    constexpr int kMaxField = 4096;
    while (i < n && format[i].isDigit()) {
      spec.width = std::min(kMaxField, spec.width * 10 + format[i].digitValue());
      ++i;
    }
    // A '.' with no digits after it sets precision 0, not "none".
    if (i < n && format[i] == QLatin1Char('.')) {
      ++i;
      spec.precision = 0;
      while (i < n && format[i].isDigit()) {
        spec.precision = std::min(kMaxField, spec.precision * 10 + format[i].digitValue());
        ++i;
      }
    }
    // I32, h, l and w are accepted and skipped, leaving integers at 32 bits.
    if (format.mid(i).startsWith(u"I64") || format.mid(i).startsWith(u"ll")) {
      spec.wide64 = true;
      i += format.mid(i).startsWith(u"I64") ? 3 : 2;
    } else if (format.mid(i).startsWith(u"I32")) {
      i += 3;
    } else if (i < n && (format[i] == QLatin1Char('l') || format[i] == QLatin1Char('h') || format[i] == QLatin1Char('w'))) {
      ++i;
    }
    if (i >= n) {
      out += Marker(QLatin1Char('%'), "NOVERB");
      break;
    }
    spec.verb = format[i++];
    // Characters beyond ASCII become '?', which is no known verb, so they get a BADVERB marker
    // that still shows the original character.
    const char verb = spec.verb.unicode() < 128 ? static_cast<char>(spec.verb.unicode()) : '?';
    // %% takes no argument, and any flags or width before it are ignored.
    if (verb == '%') {
      out += QLatin1Char('%');
      continue;
    }
    const bool known = verb == 's' || verb == 'S' || verb == 'c' || verb == 'd' || verb == 'i' || verb == 'u' ||
                       verb == 'x' || verb == 'X';
    if (!known) {
      out += Marker(spec.verb, "BADVERB");
      continue;
    }
    if (next_arg >= args.size()) {
      out += Marker(spec.verb, "MISSING");
      continue;
    }
    const FormatArg& arg = args[next_arg++];
    if (verb == 's' || verb == 'S') {
      if (arg.kind() != FormatArg::Kind::kText) {
        out += Marker(spec.verb, "BADARG");
        continue;
      }
      QStringView text = arg.text();
      // Precision cuts the text to that many UTF-16 code units; text is always padded with spaces.
      if (spec.precision >= 0 && text.size() > spec.precision) text = text.left(spec.precision);
      Pad(out, text.toString(), spec, QLatin1Char(' '), 0);
    } else if (verb == 'c') {
      if (arg.kind() == FormatArg::Kind::kText) {
        out += Marker(spec.verb, "BADARG");
        continue;
      }
      // Only the low 16 bits are kept as one UTF-16 code unit, so 0x10041 prints 'A'.
      Pad(out, QString(QChar(static_cast<char16_t>(arg.AsUnsigned()))), spec, QLatin1Char(' '), 0);
    } else {
      if (arg.kind() == FormatArg::Kind::kText) {
        out += Marker(spec.verb, "BADARG");
        continue;
      }
      FormatInteger(out, spec, arg);
    }
  }
  return out;
}
