// Fuzz target of the upload URL parser and of redirect resolution. The input's
// first line is a URL text; the rest is the Location of a redirect from it (or
// from a fixed base when the first line does not parse). A URL that parses
// must describe something a request can go to, and so must a resolved
// redirect.
#include "report/http/http_url.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void CheckUsable(const HttpUrl& url) {
  if (url.scheme != u"http" && url.scheme != u"https") std::abort();
  if (url.host.isEmpty() || url.port == 0) std::abort();
  for (char c : url.RequestTarget()) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F) std::abort();
  }
  if (url.HostForHeader().isEmpty()) std::abort();
  (void)url.ToString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const qsizetype newline = input.indexOf(u'\n');
  const QString first = newline < 0 ? input : input.left(newline);
  const QString location = newline < 0 ? QString() : input.mid(newline + 1);

  HttpUrl base;
  if (ParseHttpUrl(first, &base)) {
    CheckUsable(base);
  } else if (!ParseHttpUrl(QStringLiteral("https://upload.test:9100/talkwend/bug/issue?x=1"), &base)) {
    std::abort();
  }
  HttpUrl next;
  if (ResolveHttpLocation(base, location, &next)) CheckUsable(next);
  return 0;
}
