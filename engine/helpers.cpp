/*
 * Small shared helpers: error codes become one-line system texts, IPv4 addresses become labels
 * with their reverse-lookup name, and clock time, random tokens and check durations are produced
 * for the checks' logs.
 */
#include "engine/helpers.h"

#include "engine/text_format.h"
#include "platform/resolver.h"
#include "platform/system_message.h"

#include <chrono>
#include <cstdlib>

QString SystemErrorText(uint32_t code) {
  if (std::optional<QString> text = PlatformMessageText(code)) {
    QString trimmed = *text;
    // Platform message texts end in a line break; every trailing CR and LF is cut.
    while (!trimmed.isEmpty() && (trimmed.back() == QLatin1Char('\r') || trimmed.back() == QLatin1Char('\n'))) {
      trimmed.chop(1);
    }
    return trimmed;
  }
  return Format(u"HRESULT 0x%8.8x", code);
}

QString HostLabel(uint32_t address_be) {
  const QString dotted = DottedIPv4(address_be);
  // An empty dotted text is returned at once, so no reverse lookup is made for it.
  if (dotted.isEmpty()) return dotted;
  const QString name = ReverseLookupIPv4(address_be);
  if (!name.isEmpty() && name != dotted) return Format(u"%s [%s]", name, dotted);
  return dotted;
}

uint64_t NowMs() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

QString RandomToken(int length) {
  static constexpr char16_t kAlphabet[] = u"abcdefghijklmnopqrstuvwxyz0123456789";
  QString token;
  for (int i = 0; i < length; ++i) token += QChar(kAlphabet[std::rand() % 36]);
  return token;
}

QString DurationText(uint32_t ms) {
  const uint32_t seconds = ms / 1000;
  const uint32_t fraction = ms - seconds * 1000;
  const uint32_t hours = seconds / 3600;
  const uint32_t minutes = (seconds / 60) % 60;
  // For 3725042 ms: seconds 3725, fraction 42, hours 1, minutes 62 % 60 = 2, giving "1:02:05.042";
  // below an hour the hours field is left out.
  const QString whole = hours != 0 ? Format(u"%d:%02d:%02d", hours, minutes, seconds % 60)
                                   : Format(u"%02d:%02d", minutes, seconds % 60);
  return whole + Format(u".%03d", fraction);
}
