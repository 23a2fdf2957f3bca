#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// The platform's message text of an error code (see error_codes.h for the code
// spaces), without trailing line breaks; nullopt when the platform has no text
// for the code. Any thread.
std::optional<QString> PlatformMessageText(uint32_t code);
