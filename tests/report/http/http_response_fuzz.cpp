// Fuzz target of the HTTP response parser: any bytes, fed whole and in small
// pieces, must give the same verdict, never a body over the bound, and no
// crash or hang.
#include "report/http/http_response_parser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  const auto length = static_cast<qsizetype>(size);

  HttpResponseParser whole;
  whole.Feed(bytes, length);
  whole.Finish();

  HttpResponseParser pieces;
  const qsizetype piece = 1 + static_cast<qsizetype>(size % 7);
  for (qsizetype offset = 0; offset < length; offset += piece) {
    pieces.Feed(bytes + offset, std::min(piece, length - offset));
  }
  pieces.Finish();

  if (whole.status() != pieces.status() || whole.StatusCode() != pieces.StatusCode() ||
      whole.Body() != pieces.Body()) {
    std::abort();
  }
  if (whole.Body().size() > HttpResponseParser::kMaxBodyBytes) std::abort();
  if (whole.status() == HttpResponseParser::Status::kComplete && (whole.StatusCode() < 200 || whole.StatusCode() > 599)) {
    std::abort();
  }
  return 0;
}
