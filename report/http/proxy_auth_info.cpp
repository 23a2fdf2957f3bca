/*
 * Answers a proxy's Basic challenge with an Authorization value built from the bound source's user
 * name and password; Initialise must bind a client and a source first, or every challenge is
 * declined.
 */
#include "report/http/proxy_auth_info.h"

// Clears any earlier answer, so an old Authorization value never survives a rebinding.
bool ProxyAuthInfo::Initialise(CSecureHttpClient* client, ProxyAuthInfo* source) {
  client_ = client;
  source_ = source;
  authorization_.clear();
  return client_ != nullptr && source_ != nullptr;
}

bool ProxyAuthInfo::Authenticate(const QByteArray& challenge, bool is_proxy) {
  if (!is_proxy || challenge.size() > kMaxChallengeLength || client_ == nullptr || source_ == nullptr) return false;
  const qsizetype space = challenge.indexOf(' ');
  // The scheme is the text before the first space, compared upper-cased: "basic realm=x" gives
  // "BASIC" and is accepted, "Digest ..." is declined.
  if (challenge.left(space < 0 ? challenge.size() : space).toUpper() != "BASIC") return false;
  QString user;
  QString password;
  if (!source_->GetUsername(&user) || !source_->GetPassword(&password)) return false;
  // Base64 of the UTF-8 "user:password"; with both empty this is base64 of ":".
  authorization_ = "Basic " + (user + u':' + password).toUtf8().toBase64();
  return true;
}

bool ProxyAuthInfo::GetPassword(QString* password) const {
  *password = password_;
  return true;
}

bool ProxyAuthInfo::GetUsername(QString* user) const {
  *user = user_;
  return true;
}

// Basic authentication has no domain, so it is always empty.
bool ProxyAuthInfo::GetDomain(QString* domain) const {
  domain->clear();
  return true;
}
