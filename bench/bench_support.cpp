/*
 * Runs one encode and decode pass, turns its outcome into text, and formats strings for reports.
 * CheckRoundTrip fills a RoundTrip and DescribeFailure picks its message from those fields, so it
 * is meant for results whose ok is false. The functions share no state, and the caller supplies
 * both destination buffers.
 */
#include "bench_support.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace ostrel::bench {

RoundTrip CheckRoundTrip(const KernelSet& kernels, SymbolWidth width, const std::uint8_t* original,
                         std::size_t length, std::uint8_t* encoded, std::uint8_t* decoded) noexcept {
  RoundTrip result;
  result.encodedLength = kernels[width].encode(original, encoded, length);
  // Returning before the decode leaves decodedLength and firstDifference at 0, so DescribeFailure
  // has to test overBound first.
  if (result.encodedLength > EncodedBound(width, length)) {
    result.overBound = true;
    return result;
  }
  result.decodedLength = kernels[width].decode(encoded, decoded, static_cast<std::size_t>(result.encodedLength));
  // Compare only what both copies hold and the decoder had room for.
  const std::uint64_t common = std::min<std::uint64_t>({result.decodedLength, length, DecodeRoom(length)});
  const auto mismatch = std::mismatch(original, original + common, decoded);
  result.firstDifference = static_cast<std::uint64_t>(mismatch.first - original);
  // Both tests are needed: if 90 matching bytes come back for 100, firstDifference and common are
  // both 90 and only the length test fails.
  result.ok = result.firstDifference == common && result.decodedLength == length;
  return result;
}

std::string DescribeFailure(const RoundTrip& result, std::uint64_t length) {
  char text[256];
  if (result.overBound) {
    std::snprintf(text, sizeof text, "the encoder returned %llu bytes, more than the bound for %llu bytes",
                  static_cast<unsigned long long>(result.encodedLength), static_cast<unsigned long long>(length));
  } else if (result.firstDifference < std::min(result.decodedLength, length)) {
    std::snprintf(text, sizeof text, "the decoded copy differs from the original at byte %llu",
                  static_cast<unsigned long long>(result.firstDifference));
  } else {
    std::snprintf(text, sizeof text, "the decoded copy has %llu bytes, the original %llu",
                  static_cast<unsigned long long>(result.decodedLength), static_cast<unsigned long long>(length));
  }
  return text;
}

std::string CpuModelName() {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);) {
    // Searching backwards from position 0 can match only at the start of the line, which makes
    // this a prefix test.
    if (line.rfind("model name", 0) != 0) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::size_t first = line.find_first_not_of(" \t", colon + 1);
    if (first == std::string::npos) continue;
    const std::size_t last = line.find_last_not_of(" \t\r");
    return line.substr(first, last - first + 1);
  }
  // Also reached when the file cannot be opened, because the first getline then fails.
  return "unknown";
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, a byte such as 0xC3 would be negative and pass the test below 0x20; as
    // unsigned it is copied unchanged.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", u);
          out += escape;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace ostrel::bench
