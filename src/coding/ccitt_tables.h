// The code tables of ITU-T T.4: run-length codes (Tables 1 and 2, with the extended make-up
// codes shared by both colours), the end-of-line code, and the two-dimensional mode codes
// (Table 4), as lists for encoders and as direct lookup tables for decoders.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace imgkit::fax {

// One code: its bits right-aligned in `bits`, `length` of them, standing for `run` pixels.
struct RunCode {
  uint16_t bits;
  uint8_t length;
  uint16_t run;
};

// Terminating codes (runs 0 to 63) in run order, then the make-up codes 64 to 1728, then the
// extended make-up codes 1792 to 2560: 104 codes per colour.
std::span<const RunCode> white_codes();
std::span<const RunCode> black_codes();

constexpr uint16_t kEolBits = 0x001;  // 000000000001
constexpr int kEolLength = 12;
// The run that stands for EOL in the lookup tables: no real run is that long.
constexpr uint32_t kEolRun = 4095;

// Lookup entries: run in the low 12 bits, code length in the high 4 bits; 0 when no code
// starts with the index bits. White codes are at most 12 bits long, black ones 13.
constexpr int kWhiteLookupBits = 12;
constexpr int kBlackLookupBits = 13;
extern const std::array<uint16_t, 1 << kWhiteLookupBits> kWhiteLookup;
extern const std::array<uint16_t, 1 << kBlackLookupBits> kBlackLookup;
inline uint32_t entry_run(uint16_t e) { return e & 0x0FFFu; }
inline int entry_length(uint16_t e) { return e >> 12; }

// Two-dimensional modes. Vertical modes are numbered so that mode - kV0 is a1 - b1.
enum Mode : uint8_t {
  kVL3 = 0, kVL2, kVL1, kV0, kVR1, kVR2, kVR3,
  kHorizontal,
  kPass,
};
// Indexed by the next 7 bits (no mode code is longer): mode in the low 4 bits, code length in
// the high 4 bits.
constexpr int kModeLookupBits = 7;
extern const std::array<uint8_t, 1 << kModeLookupBits> kModeLookup;
inline Mode mode_of(uint8_t e) { return static_cast<Mode>(e & 0x0F); }
inline int mode_length(uint8_t e) { return e >> 4; }

}  // namespace imgkit::fax
