// Fuzz target of the reading of the media engine's local description (XML):
// the port of the first "media" element, and the verdict on a broken document.
// The reader is private to the call's source file, which is compiled into this
// target whole so that the fuzzer reaches it as the call does.
#include "sip/sip_call.cpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString xml = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QString port;
  const Diagnostic::LocalSdpParse verdict = Diagnostic::ParseLocalSdp(xml, &port);
  if (verdict == Diagnostic::LocalSdpParse::kPort && port.isEmpty()) std::abort();
  if (verdict == Diagnostic::LocalSdpParse::kNoPort && !port.isEmpty()) std::abort();
  return 0;
}
