#pragma once

#include <cstdint>

// Every error code our layers hand to SystemErrorText(), in one place.
//
//   1 .. 4095            errno values of the C library (sockets, files, processes)
//   11000 .. 11050       IP status of an ICMP echo call, with the values of the
//                        Windows IP status codes so that support reads the same
//                        numbers on every platform
//   10014 .. 10057       Windows Sockets codes the TLS socket of the upload reports
//   0x80072AF9 .. AFC    host-name lookup failures: HRESULT_FROM_WIN32 of the
//                        Windows Sockets lookup errors. They are not 11001..11004
//                        themselves, since those numbers are IP status codes too.
//   0x8xxxxxxx           the HRESULTs listed below
//
// Anything else is shown as "HRESULT 0x%8.8x".
namespace ErrorCode {

// IP status of an echo call.
inline constexpr uint32_t kIpSuccess = 0;
inline constexpr uint32_t kIpBufTooSmall = 11001;
inline constexpr uint32_t kIpDestNetUnreachable = 11002;
inline constexpr uint32_t kIpDestHostUnreachable = 11003;
inline constexpr uint32_t kIpDestProtUnreachable = 11004;
inline constexpr uint32_t kIpDestPortUnreachable = 11005;
inline constexpr uint32_t kIpNoResources = 11006;
inline constexpr uint32_t kIpBadOption = 11007;
inline constexpr uint32_t kIpHwError = 11008;
inline constexpr uint32_t kIpPacketTooBig = 11009;
inline constexpr uint32_t kIpReqTimedOut = 11010;
inline constexpr uint32_t kIpBadReq = 11011;
inline constexpr uint32_t kIpBadRoute = 11012;
inline constexpr uint32_t kIpTtlExpiredTransit = 11013;
inline constexpr uint32_t kIpTtlExpiredReassem = 11014;
inline constexpr uint32_t kIpParamProblem = 11015;
inline constexpr uint32_t kIpSourceQuench = 11016;
inline constexpr uint32_t kIpOptionTooBig = 11017;
inline constexpr uint32_t kIpBadDestination = 11018;
inline constexpr uint32_t kIpGeneralFailure = 11050;

// Host-name lookup.
inline constexpr uint32_t kHostNotFound = 0x80072AF9;    // no such host
inline constexpr uint32_t kHostTryAgain = 0x80072AFA;    // temporary failure, server did not answer
inline constexpr uint32_t kHostNoRecovery = 0x80072AFB;  // non-recoverable resolver failure
inline constexpr uint32_t kHostNoData = 0x80072AFC;      // name exists, but has no address of the asked kind

// The number support reads for a host-name lookup failure in the line
// "Can't get ip by service name. Error=%d": the socket library's code of the
// failure (11001 no such host, 11002 try again, 11003 no recovery, 11004 no
// data), the same number on every platform. Any other code is returned as it
// is. Texts are still looked up by our own code (kHostNotFound ...), since
// 11001..11004 name IP status texts there.
constexpr uint32_t SocketErrorNumber(uint32_t code) {
  switch (code) {
    case kHostNotFound: return 11001;
    case kHostTryAgain: return 11002;
    case kHostNoRecovery: return 11003;
    case kHostNoData: return 11004;
    default: return code;
  }
}

// HRESULTs the program raises or reports.
inline constexpr uint32_t kEFail = 0x80004005;
inline constexpr uint32_t kENotImpl = 0x80004001;
inline constexpr uint32_t kEPointer = 0x80004003;
inline constexpr uint32_t kEAbort = 0x80004004;
inline constexpr uint32_t kEOutOfMemory = 0x8007000E;
inline constexpr uint32_t kEInvalidArg = 0x80070057;
inline constexpr uint32_t kClassNotRegistered = 0x80040154;  // the media engine cannot be created

// TLS socket of the report upload: the Windows Sockets codes its calls report
// beside errno values, and the security and certificate HRESULTs of a refused
// TLS connection.
inline constexpr uint32_t kWsaBadAddress = 10014;    // a null buffer was passed
inline constexpr uint32_t kWsaInProgress = 10036;    // a send is still running
inline constexpr uint32_t kWsaNotConnected = 10057;  // the connection is not (yet) up
inline constexpr uint32_t kSecIllegalMessage = 0x80090326;
inline constexpr uint32_t kSecCertUnknown = 0x80090327;
inline constexpr uint32_t kSecDecryptFailure = 0x80090330;
inline constexpr uint32_t kSecAlgorithmMismatch = 0x80090331;
inline constexpr uint32_t kTrustCertSignature = 0x80096004;
inline constexpr uint32_t kCertExpired = 0x800B0101;
inline constexpr uint32_t kCertChaining = 0x800B010A;
inline constexpr uint32_t kCertWrongUsage = 0x800B0110;

}  // namespace ErrorCode
