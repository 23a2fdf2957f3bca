#pragma once

#include "engine/module.h"

#include <QString>

// The six texts that configure a run.
struct CheckSettings {
  QString serviceHost;    // host of the service's SIP server: pinged, traced, called
  QString echoUri;        // address of the echo-test SIP account
  QString sipPassword;    // password of the SIP account (digest)
  QString sipUser;        // SIP user of the echo-test call
  QString brandSite;      // brand web site: resolved and pinged by the DNS check
  QString referenceHost;  // public host pinged by the Internet check
  // The login's domain when the name server said that no such name exists:
  // the run then falls back to the service host above, which a softphone set
  // up with the login never reaches. Empty otherwise.
  QString loginDomainNotFound;

  // Defaults: brand strings 10007, 10008 and 10006 of the current resource
  // source and the fixed values. A missing string gives an empty text.
  static CheckSettings FromBrandStrings();
};

// Dotted address of the public reference host of the Internet check.
inline constexpr char16_t kReferenceHost[] = u"8.8.8.8";

// The process-wide record with the defaults, made on first use and never changed.
const CheckSettings& DefaultCheckSettings();

// The process-wide login as the user typed it or the command line gave it;
// empty at start. Main (window) thread only.
QString& Login();

// Points `settings` at the login's domain: the text after the first "@" (the
// whole login without one) is resolved (IPv4, blocking); on success the
// service host, echo URI and SIP user use the address and
// "SRV-request successful. Domain ip:<address>" goes to `listener` at level 0;
// otherwise "Can't get ip by service name. Error=%d" at level 1, with the
// socket library's number of the failure (ErrorCode::SocketErrorNumber: 11001
// for no such host), and the record keeps its hosts; loginDomainNotFound names
// the domain when the failure was "no such host" and is cleared otherwise. An
// empty login or an empty domain does nothing.
// Blocks the calling thread for the lookup; both front ends call it on their
// main thread before they start the worker, and `listener` is called there.
void PrepareSettingsFromLogin(const QString& login, CheckSettings& settings, Diagnostic::ModuleListener* listener);
