// CP932 in UTF-8, a table made at build time from iconv (tools/cp932table),
// so that a UTF-8 console converts without loading iconv's converter.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

constexpr bool cp932leadbyte(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
constexpr bool cp932trailbyte(uint8_t c) { return c >= 0x40 && c <= 0xFC && c != 0x7F; }

constexpr size_t kCp932Leads = (0x9F - 0x81 + 1) + (0xFC - 0xE0 + 1);
constexpr uint8_t kCp932FirstTrail = 0x40;
constexpr size_t kCp932Trails = 0xFC - 0x40 + 1;

// The row of a lead byte in kCp932Utf8Pairs.
constexpr size_t cp932leadrow(uint8_t lead) { return lead <= 0x9F ? lead - 0x81 : lead - 0xE0 + 0x1F; }

// Each entry: the UTF-8 bytes from the lowest, their count in the top byte;
// 0 for a byte or pair that iconv converts to nothing. The singles are
// every byte on its own, the pairs a lead byte with each trail byte.
extern const uint32_t kCp932Utf8Singles[256];
extern const uint32_t kCp932Utf8Pairs[kCp932Leads][kCp932Trails];

}  // namespace platform
