/*
 * Builds the default settings from brand strings and fixed texts, keeps process-wide copies of
 * them and of the login, and points a settings record at a login's domain after a blocking IPv4
 * lookup.
 */
#include "engine/check_settings.h"

#include "engine/resources.h"
#include "engine/text_format.h"
#include "platform/error_codes.h"
#include "platform/resolver.h"

CheckSettings CheckSettings::FromBrandStrings() {
  CheckSettings settings;
  settings.serviceHost = ResourceString(10007);
  settings.echoUri = ResourceString(10008);
  settings.sipPassword = QStringLiteral("Vex7Onid");
  settings.sipUser = QStringLiteral("echotest_in");
  settings.brandSite = ResourceString(10006);
  settings.referenceHost = QString::fromUtf16(kReferenceHost);
  return settings;
}

const CheckSettings& DefaultCheckSettings() {
  // A function-local static, built on the first call; C++ makes that first initialisation
  // thread-safe.
  static const CheckSettings defaults = CheckSettings::FromBrandStrings();
  return defaults;
}

QString& Login() {
  // Handed out by reference, so callers read and assign the one copy in place.
  static QString login;
  return login;
}

void PrepareSettingsFromLogin(const QString& login, CheckSettings& settings, Diagnostic::ModuleListener* listener) {
  if (login.isEmpty()) return;
  const qsizetype at = login.indexOf(QLatin1Char('@'));
  // For "a@b@c" the domain is "b@c", since the first "@" splits; a login ending in "@" gives an
  // empty domain.
  const QString domain = at < 0 ? login : login.mid(at + 1);
  if (domain.isEmpty()) return;

  const Ipv4Lookup lookup = LookupIPv4(domain);
  // Only the first address the lookup returned is used.
  const QString address = lookup.addresses_be.empty() ? QString() : DottedIPv4(lookup.addresses_be.front());
  // Set before the address test, so a success or any other error clears a domain left by an
  // earlier call.
  settings.loginDomainNotFound = lookup.error == ErrorCode::kHostNotFound ? domain : QString();
  if (!address.isEmpty()) {
    settings.echoUri = QStringLiteral("echotest@") + address;
    settings.sipUser = QStringLiteral("echotest_in@") + address;
    settings.serviceHost = address;
    if (listener) listener->OnLine(QStringLiteral("SRV-request successful. Domain ip:") + address, 0);
  } else if (listener) {
    listener->OnLine(Format(u"Can't get ip by service name. Error=%d", ErrorCode::SocketErrorNumber(lookup.error)), 1);
  }
}
