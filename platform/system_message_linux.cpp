/*
 * Turns an error code into message text. A fixed table of codes from error_codes.h with English
 * texts is searched first, then code 0 is handled, then small codes go to strerror_r, and anything
 * else gives nullopt. Because the table comes first, a table code that is also a small number gets
 * the table's text, not the system's. Two PickText overloads absorb the two strerror_r forms:
 * overload resolution picks the one matching the return type the library declares.
 */
#include "platform/system_message.h"

#include "platform/error_codes.h"

#include <cstring>
#include <string.h>

namespace {

// One table row: a code and its fixed English text.
struct CodeText {
  uint32_t code;
  const char* text;
};

// Texts of the IP status codes, as support knows them from the Windows tool.
constexpr CodeText kIpStatusTexts[] = {
    {ErrorCode::kIpBufTooSmall, "The reply buffer was too small."},
    {ErrorCode::kIpDestNetUnreachable, "The destination network was unreachable."},
    {ErrorCode::kIpDestHostUnreachable, "The destination host was unreachable."},
    {ErrorCode::kIpDestProtUnreachable, "The destination protocol was unreachable."},
    {ErrorCode::kIpDestPortUnreachable, "The destination port was unreachable."},
    {ErrorCode::kIpNoResources, "Insufficient IP resources were available."},
    {ErrorCode::kIpBadOption, "A bad IP option was specified."},
    {ErrorCode::kIpHwError, "A hardware error occurred."},
    {ErrorCode::kIpPacketTooBig, "The packet was too big."},
    {ErrorCode::kIpReqTimedOut, "The request timed out."},
    {ErrorCode::kIpBadReq, "A bad request."},
    {ErrorCode::kIpBadRoute, "A bad route."},
    {ErrorCode::kIpTtlExpiredTransit, "The TTL expired in transit."},
    {ErrorCode::kIpTtlExpiredReassem, "The TTL expired during fragment reassembly."},
    {ErrorCode::kIpParamProblem, "A parameter problem."},
    {ErrorCode::kIpSourceQuench, "Datagrams are arriving too fast to be processed and datagrams may have been discarded."},
    {ErrorCode::kIpOptionTooBig, "An IP option was too big."},
    {ErrorCode::kIpBadDestination, "A bad destination."},
    {ErrorCode::kIpGeneralFailure, "A general failure."},
    {ErrorCode::kHostNotFound, "No such host is known."},
    {ErrorCode::kHostTryAgain,
     "This is usually a temporary error during hostname resolution and means that the local server did not "
     "receive a response from an authoritative server."},
    {ErrorCode::kHostNoRecovery, "A non-recoverable error occurred during a database lookup."},
    {ErrorCode::kHostNoData, "The requested name is valid, but no data of the requested type was found."},
    {ErrorCode::kEFail, "Unspecified error"},
    {ErrorCode::kENotImpl, "Not implemented"},
    {ErrorCode::kEPointer, "Invalid pointer"},
    {ErrorCode::kEAbort, "Operation aborted"},
    {ErrorCode::kEOutOfMemory, "Not enough memory resources are available to complete this operation."},
    {ErrorCode::kEInvalidArg, "The parameter is incorrect."},
    {ErrorCode::kClassNotRegistered, "Class not registered"},
    {ErrorCode::kWsaBadAddress,
     "The system detected an invalid pointer address in attempting to use a pointer argument in a call."},
    {ErrorCode::kWsaInProgress, "A blocking operation is currently executing."},
    {ErrorCode::kWsaNotConnected,
     "A request to send or receive data was disallowed because the socket is not connected and (when sending on a "
     "datagram socket using a sendto call) no address was supplied."},
    {ErrorCode::kSecIllegalMessage, "The message received was unexpected or badly formatted."},
    {ErrorCode::kSecCertUnknown, "An unknown error occurred while processing the certificate."},
    {ErrorCode::kSecDecryptFailure, "The specified data could not be decrypted."},
    {ErrorCode::kSecAlgorithmMismatch,
     "The client and server cannot communicate, because they do not possess a common algorithm."},
    {ErrorCode::kTrustCertSignature, "The signature of the certificate cannot be verified."},
    {ErrorCode::kCertExpired,
     "A required certificate is not within its validity period when verifying against the current system clock or "
     "the timestamp in the signed file."},
    {ErrorCode::kCertChaining, "A certificate chain could not be built to a trusted root authority."},
    {ErrorCode::kCertWrongUsage, "The certificate is not valid for the requested usage."},
};

// strerror_r comes in a GNU and an XSI form; both are handled.
[[maybe_unused]] const char* PickText(int rc, const char* buffer) { return rc == 0 ? buffer : nullptr; }
// GNU form: the returned pointer may be a static string rather than `buffer`, so it is used as
// given.
[[maybe_unused]] const char* PickText(const char* text, const char*) { return text; }

}  // namespace

std::optional<QString> PlatformMessageText(uint32_t code) {
  // Linear search of a small constant table; the first match wins.
  for (const CodeText& entry : kIpStatusTexts) {
    if (entry.code == code) return QString::fromUtf8(entry.text);
  }
  // 0 gets a success text instead of what strerror would say.
  if (code == 0) return QStringLiteral("The operation completed successfully.");
  // Only codes under 4096 reach strerror_r, so the cast to int cannot change the value; larger
  // codes outside the table get no text.
  if (code < 4096) {
    // glibc answers "Unknown error N" for numbers it has no text for; that is no text.
    char buffer[256] = {};
    // The buffer starts zeroed. In the XSI form, a text that does not fit makes strerror_r return
    // nonzero, which PickText turns into nullptr.
    const char* text = PickText(strerror_r(static_cast<int>(code), buffer, sizeof buffer), buffer);
    // Compares only the 13-character prefix, so "Unknown error" followed by any number matches.
    if (text == nullptr || std::strncmp(text, "Unknown error", 13) == 0) return std::nullopt;
    // fromLocal8Bit because strerror texts follow the locale's encoding, unlike the table texts,
    // which are read as UTF-8.
    return QString::fromLocal8Bit(text);
  }
  return std::nullopt;
}
