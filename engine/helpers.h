#pragma once

#include <QString>

#include <cstdint>

// Small functions shared by the checks.

// The system's message text of an error code (errno, IP status, lookup error or
// HRESULT; platform/error_codes.h) without trailing line breaks, or
// "HRESULT 0x%8.8x" when there is none. Never empty.
QString SystemErrorText(uint32_t code);

// "name [dotted]" when a reverse lookup names the IPv4 address (network byte
// order) with something other than its dotted text, else the dotted text.
// Blocks for the reverse lookup: worker threads only.
QString HostLabel(uint32_t address_be);

// Milliseconds since 1970-01-01 00:00 UTC.
uint64_t NowMs();

// `length` characters drawn from "abcdefghijklmnopqrstuvwxyz0123456789" with the
// process-wide rand(); empty for a length of 0 or less. Not for secrets: the
// worker seeds rand() from the clock at every run, and only the worker thread draws.
QString RandomToken(int length);

// Duration of a check for the running log: "mm:ss.fff", or "h:mm:ss.fff" from one hour on.
QString DurationText(uint32_t ms);
