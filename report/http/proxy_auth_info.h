#pragma once

#include <QByteArray>
#include <QString>

class CSecureHttpClient;

// The HTTP client's Basic authentication handler and its credentials source.
// Its user name and password are empty and nothing sets them, so all it can
// do is answer a Basic proxy challenge once with empty credentials; it
// declines every server (401) challenge and every challenge longer than 1024
// characters.
class ProxyAuthInfo {
 public:
  static constexpr qsizetype kMaxChallengeLength = 1024;

  virtual ~ProxyAuthInfo() = default;

  // Takes a challenge ("Basic realm=...") of a 401 (is_proxy false) or 407
  // answer; true when it accepts it, AuthorizationValue() then holds the answer.
  virtual bool Authenticate(const QByteArray& challenge, bool is_proxy);
  // Binds the handler to `client` and to the credentials `source` (usually itself).
  virtual bool Initialise(CSecureHttpClient* client, ProxyAuthInfo* source);

  // Credentials source: true with the text (empty here).
  virtual bool GetPassword(QString* password) const;
  virtual bool GetUsername(QString* user) const;
  virtual bool GetDomain(QString* domain) const;

  // "Basic " and base64 of "user:password", after an accepted challenge.
  const QByteArray& AuthorizationValue() const { return authorization_; }

 private:
  CSecureHttpClient* client_ = nullptr;
  ProxyAuthInfo* source_ = nullptr;
  QString user_;
  QString password_;
  QByteArray authorization_;
};
