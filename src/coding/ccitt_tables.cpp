// The T.4 code tables, written as the bit strings the recommendation prints so that they can be
// checked against it line by line. The decoder lookup tables are built from them at compile
// time; building fails to compile if two codes claim the same bits, so the lists are known to
// be prefix-free.
#include "coding/ccitt_tables.h"

#include <array>
#include <string_view>

namespace imgkit::fax {

namespace {

struct CodeText {
  std::string_view bits;
  uint16_t run;
};

constexpr RunCode parse(CodeText t) {
  uint16_t v = 0;
  for (char c : t.bits) v = static_cast<uint16_t>(v << 1 | (c == '1'));
  return RunCode{v, static_cast<uint8_t>(t.bits.size()), t.run};
}

// T.4 Table 1, white terminating codes.
constexpr CodeText kWhiteTerminating[] = {
    {"00110101", 0},  {"000111", 1},    {"0111", 2},      {"1000", 3},      {"1011", 4},
    {"1100", 5},      {"1110", 6},      {"1111", 7},      {"10011", 8},     {"10100", 9},
    {"00111", 10},    {"01000", 11},    {"001000", 12},   {"000011", 13},   {"110100", 14},
    {"110101", 15},   {"101010", 16},   {"101011", 17},   {"0100111", 18},  {"0001100", 19},
    {"0001000", 20},  {"0010111", 21},  {"0000011", 22},  {"0000100", 23},  {"0101000", 24},
    {"0101011", 25},  {"0010011", 26},  {"0100100", 27},  {"0011000", 28},  {"00000010", 29},
    {"00000011", 30}, {"00011010", 31}, {"00011011", 32}, {"00010010", 33}, {"00010011", 34},
    {"00010100", 35}, {"00010101", 36}, {"00010110", 37}, {"00010111", 38}, {"00101000", 39},
    {"00101001", 40}, {"00101010", 41}, {"00101011", 42}, {"00101100", 43}, {"00101101", 44},
    {"00000100", 45}, {"00000101", 46}, {"00001010", 47}, {"00001011", 48}, {"01010010", 49},
    {"01010011", 50}, {"01010100", 51}, {"01010101", 52}, {"00100100", 53}, {"00100101", 54},
    {"01011000", 55}, {"01011001", 56}, {"01011010", 57}, {"01011011", 58}, {"01001010", 59},
    {"01001011", 60}, {"00110010", 61}, {"00110011", 62}, {"00110100", 63},
};

// T.4 Table 2, white make-up codes.
constexpr CodeText kWhiteMakeUp[] = {
    {"11011", 64},      {"10010", 128},     {"010111", 192},    {"0110111", 256},
    {"00110110", 320},  {"00110111", 384},  {"01100100", 448},  {"01100101", 512},
    {"01101000", 576},  {"01100111", 640},  {"011001100", 704}, {"011001101", 768},
    {"011010010", 832}, {"011010011", 896}, {"011010100", 960}, {"011010101", 1024},
    {"011010110", 1088}, {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280},
    {"011011010", 1344}, {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536},
    {"010011010", 1600}, {"011000", 1664},   {"010011011", 1728},
};

// T.4 Table 1, black terminating codes.
constexpr CodeText kBlackTerminating[] = {
    {"0000110111", 0},    {"010", 1},           {"11", 2},            {"10", 3},
    {"011", 4},           {"0011", 5},          {"0010", 6},          {"00011", 7},
    {"000101", 8},        {"000100", 9},        {"0000100", 10},      {"0000101", 11},
    {"0000111", 12},      {"00000100", 13},     {"00000111", 14},     {"000011000", 15},
    {"0000010111", 16},   {"0000011000", 17},   {"0000001000", 18},   {"00001100111", 19},
    {"00001101000", 20},  {"00001101100", 21},  {"00000110111", 22},  {"00000101000", 23},
    {"00000010111", 24},  {"00000011000", 25},  {"000011001010", 26}, {"000011001011", 27},
    {"000011001100", 28}, {"000011001101", 29}, {"000001101000", 30}, {"000001101001", 31},
    {"000001101010", 32}, {"000001101011", 33}, {"000011010010", 34}, {"000011010011", 35},
    {"000011010100", 36}, {"000011010101", 37}, {"000011010110", 38}, {"000011010111", 39},
    {"000001101100", 40}, {"000001101101", 41}, {"000011011010", 42}, {"000011011011", 43},
    {"000001010100", 44}, {"000001010101", 45}, {"000001010110", 46}, {"000001010111", 47},
    {"000001100100", 48}, {"000001100101", 49}, {"000001010010", 50}, {"000001010011", 51},
    {"000000100100", 52}, {"000000110111", 53}, {"000000111000", 54}, {"000000100111", 55},
    {"000000101000", 56}, {"000001011000", 57}, {"000001011001", 58}, {"000000101011", 59},
    {"000000101100", 60}, {"000001011010", 61}, {"000001100110", 62}, {"000001100111", 63},
};

// T.4 Table 2, black make-up codes.
constexpr CodeText kBlackMakeUp[] = {
    {"0000001111", 64},     {"000011001000", 128},  {"000011001001", 192},
    {"000001011011", 256},  {"000000110011", 320},  {"000000110100", 384},
    {"000000110101", 448},  {"0000001101100", 512}, {"0000001101101", 576},
    {"0000001001010", 640}, {"0000001001011", 704}, {"0000001001100", 768},
    {"0000001001101", 832}, {"0000001110010", 896}, {"0000001110011", 960},
    {"0000001110100", 1024}, {"0000001110101", 1088}, {"0000001110110", 1152},
    {"0000001110111", 1216}, {"0000001010010", 1280}, {"0000001010011", 1344},
    {"0000001010100", 1408}, {"0000001010101", 1472}, {"0000001011010", 1536},
    {"0000001011011", 1600}, {"0000001100100", 1664}, {"0000001100101", 1728},
};

// T.4 Table 2 (continued), extended make-up codes, the same for both colours.
constexpr CodeText kExtendedMakeUp[] = {
    {"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},
    {"000000010010", 1984}, {"000000010011", 2048}, {"000000010100", 2112},
    {"000000010101", 2176}, {"000000010110", 2240}, {"000000010111", 2304},
    {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560},
};

constexpr size_t kCodesPerColour = std::size(kWhiteTerminating) + std::size(kWhiteMakeUp) +
                                   std::size(kExtendedMakeUp);
static_assert(kCodesPerColour == 104);
static_assert(std::size(kBlackTerminating) + std::size(kBlackMakeUp) == 64 + 27);

template <size_t N>
constexpr void append(std::array<RunCode, kCodesPerColour>& out, size_t& n, const CodeText (&list)[N]) {
  for (const CodeText& t : list) out[n++] = parse(t);
}

constexpr std::array<RunCode, kCodesPerColour> make_codes(const CodeText (&terminating)[64],
                                                          const CodeText (&make_up)[27]) {
  std::array<RunCode, kCodesPerColour> out{};
  size_t n = 0;
  append(out, n, terminating);
  append(out, n, make_up);
  append(out, n, kExtendedMakeUp);
  return out;
}

constexpr auto kWhiteCodes = make_codes(kWhiteTerminating, kWhiteMakeUp);
constexpr auto kBlackCodes = make_codes(kBlackTerminating, kBlackMakeUp);

// Fills every index whose leading bits are the code. An index claimed twice means the lists are
// not prefix-free; throwing makes that a compile error.
template <int Bits>
constexpr void claim(std::array<uint16_t, 1 << Bits>& table, RunCode c) {
  int spare = Bits - c.length;
  uint32_t first = static_cast<uint32_t>(c.bits) << spare;
  for (uint32_t i = 0; i < (1u << spare); ++i) {
    if (table[first + i] != 0) throw "two codes share a prefix";
    table[first + i] = static_cast<uint16_t>(c.run | c.length << 12);
  }
}

template <int Bits>
constexpr std::array<uint16_t, 1 << Bits> make_lookup(const std::array<RunCode, kCodesPerColour>& codes) {
  std::array<uint16_t, 1 << Bits> table{};
  for (const RunCode& c : codes) claim<Bits>(table, c);
  claim<Bits>(table, RunCode{kEolBits, kEolLength, kEolRun});
  return table;
}

// T.4 Table 4. The recommendation leaves patterns that begin with six zeros without a mode
// (0000001 starts an extension, 000000000001 is EOL). All of them are read as V0 using one
// bit, so that zero fill and an unexpected EOL move the decoder on one bit at a time.
struct ModeText {
  std::string_view bits;
  Mode mode;
};
constexpr ModeText kModes[] = {
    {"1", kV0},          {"011", kVR1},       {"010", kVL1},    {"001", kHorizontal},
    {"0001", kPass},     {"000011", kVR2},    {"000010", kVL2}, {"0000011", kVR3},
    {"0000010", kVL3},   {"000000", kV0},
};

constexpr std::array<uint8_t, 1 << kModeLookupBits> make_modes() {
  std::array<uint8_t, 1 << kModeLookupBits> table{};
  std::array<bool, 1 << kModeLookupBits> used{};
  for (const ModeText& m : kModes) {
    uint32_t v = 0;
    for (char c : m.bits) v = v << 1 | (c == '1');
    bool six_zeros = m.bits == "000000";
    int length = six_zeros ? 1 : static_cast<int>(m.bits.size());
    int spare = kModeLookupBits - static_cast<int>(m.bits.size());
    for (uint32_t i = 0; i < (1u << spare); ++i) {
      uint32_t index = (v << spare) + i;
      if (used[index]) throw "two mode codes share a prefix";
      used[index] = true;
      table[index] = static_cast<uint8_t>(m.mode | length << 4);
    }
  }
  for (bool u : used) {
    if (!u) throw "a mode pattern has no meaning";
  }
  return table;
}

}  // namespace

// constinit: a table whose construction throws is a compile error, not a start-up failure.
constinit const std::array<uint16_t, 1 << kWhiteLookupBits> kWhiteLookup =
    make_lookup<kWhiteLookupBits>(kWhiteCodes);
constinit const std::array<uint16_t, 1 << kBlackLookupBits> kBlackLookup =
    make_lookup<kBlackLookupBits>(kBlackCodes);
constinit const std::array<uint8_t, 1 << kModeLookupBits> kModeLookup = make_modes();

std::span<const RunCode> white_codes() { return kWhiteCodes; }
std::span<const RunCode> black_codes() { return kBlackCodes; }

}  // namespace imgkit::fax
