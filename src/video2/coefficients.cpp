// Run/level decoding of AC coefficients, dequantisation and BlockInfo words.
#include "video2/coefficients.h"

#include <cstring>

namespace vexo {

// Turns the run/level bits of up to four 8x8 blocks into dequantised coefficients and one summary
// word per block. The run codes, written as bit strings, are expanded at compile time into symbol
// tables, and those into 11-bit lookup tables that the parser in the header uses to resolve run,
// level and sign in one step. DecodeBlockCoefficients picks the run code, DecodeGroup walks the
// blocks in order because they share one BitReader, and DecodeDenseBlock stores each level through
// the scan and the quantiser row. DC values arrive already predicted and are written after the AC
// levels.
const uint8_t kZigzagScan[64] = {
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12, 5,  6,
    13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58,
    51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};

// Successive rows grow by a factor of about 2^(1/4) (1024, 1218, 1448, 1722 in column 0), so four
// steps of q double the scale, which DecodeGroup does with a shift. Columns are coefficient
// indices, not scan positions. This table is not symmetric (1432 at index 1, 1313 at index 8), so
// a transposed scan would pick the wrong factors.
const uint16_t kIntraLumaQuant[4][64] = {
    {
        1024, 1432, 1506, 1181, 1843, 2025, 5271, 8592,
        1313, 1669, 1630, 1672, 2625, 3442, 8023, 12794,
        1076, 1755, 1808, 1950, 3980, 4875, 8813, 11909,
        1350, 1868, 2127, 2016, 4725, 4450, 7712, 9637,
        2458, 3103, 4303, 4303, 6963, 6835, 11079, 13365,
        3375, 5704, 5052, 6049, 9198, 7232, 10725, 9834,
        5486, 7521, 7797, 7091, 11079, 10016, 13559, 12912,
        7279, 7649, 7020, 6097, 9189, 9047, 12661, 13768,
    },
    {
        1218, 1703, 1791, 1405, 2192, 2408, 6268, 10218,
        1561, 1985, 1938, 1988, 3122, 4093, 9541, 15215,
        1279, 2087, 2150, 2319, 4733, 5798, 10481, 14162,
        1606, 2222, 2530, 2398, 5619, 5292, 9171, 11460,
        2923, 3690, 5117, 5118, 8281, 8128, 13176, 15894,
        4014, 6783, 6008, 7194, 10938, 8600, 12755, 11694,
        6524, 8944, 9272, 8433, 13176, 11911, 16125, 15354,
        8657, 9096, 8348, 7250, 10927, 10759, 15056, 16373,
    },
    {
        1448, 2025, 2130, 1671, 2607, 2864, 7454, 12151,
        1856, 2360, 2305, 2364, 3713, 4867, 11346, 18094,
        1521, 2482, 2557, 2758, 5628, 6894, 12464, 16841,
        1909, 2642, 3008, 2852, 6683, 6293, 10906, 13629,
        3476, 4388, 6085, 6086, 9847, 9666, 15668, 18901,
        4773, 8066, 7145, 8555, 13007, 10227, 15168, 13907,
        7758, 10637, 11026, 10028, 15668, 14165, 19175, 18259,
        10294, 10817, 9927, 8622, 12995, 12794, 17905, 19470,
    },
    {
        1722, 2408, 2533, 1987, 3100, 3406, 8864, 14450,
        2208, 2807, 2741, 2811, 4415, 5788, 13493, 21517,
        1809, 2951, 3041, 3280, 6693, 8199, 14822, 20028,
        2271, 3142, 3578, 3391, 7947, 7484, 12969, 16207,
        4133, 5218, 7236, 7238, 11711, 11495, 18633, 22478,
        5677, 9592, 8497, 10174, 15469, 12162, 18038, 16538,
        9226, 12649, 13112, 11926, 18633, 16845, 22804, 21715,
        12242, 12864, 11806, 10254, 15454, 15215, 21293, 23155,
    },
};
const uint16_t kIntraChromaQuant[4][64] = {
    {
        1024, 1193, 1434, 2203, 5632, 4641, 5916, 6563,
        1193, 1622, 1811, 3606, 6563, 5408, 6894, 7649,
        1434, 1811, 3515, 4875, 5916, 4875, 6215, 6894,
        2203, 3606, 4875, 3824, 4641, 3824, 4875, 5408,
        5632, 6563, 5916, 4641, 5632, 4641, 5916, 6563,
        4641, 5408, 4875, 3824, 4641, 3824, 4875, 5408,
        5916, 6894, 6215, 4875, 5916, 4875, 6215, 6894,
        6563, 7649, 6894, 5408, 6563, 5408, 6894, 7649,
    },
    {
        1218, 1419, 1706, 2620, 6698, 5519, 7035, 7805,
        1419, 1929, 2153, 4288, 7805, 6432, 8199, 9096,
        1706, 2153, 4180, 5798, 7035, 5798, 7390, 8199,
        2620, 4288, 5798, 4548, 5519, 4548, 5798, 6432,
        6698, 7805, 7035, 5519, 6698, 5519, 7035, 7805,
        5519, 6432, 5798, 4548, 5519, 4548, 5798, 6432,
        7035, 8199, 7390, 5798, 7035, 5798, 7390, 8199,
        7805, 9096, 8199, 6432, 7805, 6432, 8199, 9096,
    },
    {
        1448, 1688, 2028, 3116, 7965, 6563, 8367, 9282,
        1688, 2294, 2561, 5099, 9282, 7649, 9750, 10817,
        2028, 2561, 4971, 6894, 8367, 6894, 8789, 9750,
        3116, 5099, 6894, 5408, 6563, 5408, 6894, 7649,
        7965, 9282, 8367, 6563, 7965, 6563, 8367, 9282,
        6563, 7649, 6894, 5408, 6563, 5408, 6894, 7649,
        8367, 9750, 8789, 6894, 8367, 6894, 8789, 9750,
        9282, 10817, 9750, 7649, 9282, 7649, 9750, 10817,
    },
    {
        1722, 2007, 2412, 3706, 9472, 7805, 9950, 11038,
        2007, 2729, 3045, 6064, 11038, 9096, 11595, 12864,
        2412, 3045, 5912, 8199, 9950, 8199, 10452, 11595,
        3706, 6064, 8199, 6432, 7805, 6432, 8199, 9096,
        9472, 11038, 9950, 7805, 9472, 7805, 9950, 11038,
        7805, 9096, 8199, 6432, 7805, 6432, 8199, 9096,
        9950, 11595, 10452, 8199, 9950, 8199, 10452, 11595,
        11038, 12864, 11595, 9096, 11038, 9096, 11595, 12864,
    },
};
const uint16_t kInterQuant[4][64] = {
    {
        1024, 1193, 1076, 844, 1052, 914, 1225, 1492,
        1193, 1391, 1254, 983, 1227, 1065, 1463, 1816,
        1076, 1254, 1161, 936, 1195, 1034, 1444, 1741,
        844, 983, 936, 811, 1055, 927, 1305, 1584,
        1052, 1227, 1195, 1055, 1451, 1336, 1912, 2354,
        914, 1065, 1034, 927, 1336, 1313, 1945, 2486,
        1225, 1463, 1444, 1305, 1912, 1945, 3044, 4039,
        1492, 1816, 1741, 1584, 2354, 2486, 4039, 5679,
    },
    {
        1218, 1419, 1279, 1003, 1252, 1087, 1457, 1774,
        1419, 1654, 1491, 1169, 1459, 1267, 1739, 2159,
        1279, 1491, 1381, 1113, 1421, 1230, 1717, 2070,
        1003, 1169, 1113, 965, 1254, 1103, 1552, 1884,
        1252, 1459, 1421, 1254, 1725, 1589, 2274, 2799,
        1087, 1267, 1230, 1103, 1589, 1562, 2313, 2956,
        1457, 1739, 1717, 1552, 2274, 2313, 3620, 4803,
        1774, 2159, 2070, 1884, 2799, 2956, 4803, 6753,
    },
    {
        1448, 1688, 1521, 1193, 1488, 1293, 1732, 2110,
        1688, 1967, 1773, 1391, 1735, 1507, 2068, 2568,
        1521, 1773, 1642, 1323, 1690, 1462, 2042, 2462,
        1193, 1391, 1323, 1147, 1492, 1311, 1845, 2241,
        1488, 1735, 1690, 1492, 2052, 1889, 2704, 3328,
        1293, 1507, 1462, 1311, 1889, 1857, 2751, 3515,
        1732, 2068, 2042, 1845, 2704, 2751, 4306, 5712,
        2110, 2568, 2462, 2241, 3328, 3515, 5712, 8031,
    },
    {
        1722, 2007, 1809, 1419, 1770, 1537, 2060, 2509,
        2007, 2339, 2108, 1654, 2063, 1792, 2460, 3054,
        1809, 2108, 1953, 1574, 2010, 1739, 2428, 2928,
        1419, 1654, 1574, 1364, 1774, 1559, 2195, 2664,
        1770, 2063, 2010, 1774, 2440, 2247, 3216, 3958,
        1537, 1792, 1739, 1559, 2247, 2209, 3271, 4181,
        2060, 2460, 2428, 2195, 3216, 3271, 5120, 6793,
        2509, 3054, 2928, 2664, 3958, 4181, 6793, 9550,
    },
};

namespace {

// Run symbols: 0..10 = run, 11 = escape (6-bit run follows), 12 = end of block, 13 = seven levels.
struct RunCode {
  uint8_t symbol;
  const char* bits;  // in reading order
};

// The codes are prefix-free and together fill the code space, so any bit pattern decodes to some
// symbol. The longest code here has 9 bits and the longest in code B has 8, which fixes the peek
// widths of the symbol tables. A longer code would need a wider table and a larger kMaxLevelBits.
constexpr RunCode kRunCodeA[] = {
    {0, "1"},          {12, "01"},        {1, "000"},        {2, "0010"},      {13, "00111"},
    {5, "0011000"},    {6, "0011001"},    {8, "00110111"},   {3, "001101000"}, {9, "001101001"},
    {7, "001101010"},  {11, "001101011"}, {4, "001101100"},  {10, "001101101"}};
constexpr RunCode kRunCodeB[] = {
    {0, "1"},       {1, "001"},     {12, "011"},     {2, "0000"},     {3, "0001"},
    {4, "01000"},   {6, "01010"},   {7, "010010"},   {13, "010110"},  {5, "0100110"},
    {11, "0100111"}, {8, "0101110"}, {9, "01011110"}, {10, "01011111"}};

// Symbol table: symbol in bits 0-3, code length in bits 4-7. Index = peeked bits, first-read bit
// in bit 0.
template <uint32_t Bits, size_t N>
struct RunTable {
  uint8_t entry[1u << Bits];
  // Builds the code value with its first character in bit 0, then repeats the entry for every
  // setting of the bits above the code. For "01" the value is 2 and the length 2, so indices 2, 6,
  // 10 and so on all receive 12 | (2 << 4) = 0x2C.
  constexpr explicit RunTable(const RunCode (&codes)[N]) : entry{} {
    for (const RunCode& c : codes) {
      uint32_t len = 0, value = 0;
      while (c.bits[len] != 0) {
        if (c.bits[len] == '1') value |= 1u << len;
        ++len;
      }
      for (uint32_t high = 0; high < (1u << (Bits - len)); ++high)
        entry[value | (high << len)] = uint8_t(c.symbol | (len << 4));
    }
  }
};

constexpr RunTable<9, 14> kRunTableA(kRunCodeA);
constexpr RunTable<8, 14> kRunTableB(kRunCodeB);

// A length of 0 marks an index that no code covers. The parser would skip no bits there and take
// the entry for run 0, so a hole has to stop the build.
constexpr bool TableComplete(const uint8_t* t, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if ((t[i] >> 4) == 0) return false;
  return true;
}
static_assert(TableComplete(kRunTableA.entry, 512), "run code A must be complete");
static_assert(TableComplete(kRunTableB.entry, 256), "run code B must be complete");

// Level (magnitude code and sign) at the low end of `bits`, of which `avail` are known. Returns
// the bits taken (0 when the level does not fit) and the signed level.
constexpr uint32_t LevelFromBits(uint32_t bits, uint32_t avail, int32_t& level) {
  // The prefix is a count of ones, capped at 11, followed by one stop bit. Counts 0 to 2 give
  // magnitudes 1 to 3 directly.
  uint32_t n = 0;
  while (n < 11 && n < avail && ((bits >> n) & 1)) ++n;
  if (n >= avail) return 0;  // prefix not finished inside the peek
  uint32_t magnitude = n + 1, used = n + 1;
  // Longer prefixes carry k = n - 2 extra bits, and the offset (1 << k) + 2 makes the ranges join
  // without gaps: n = 3 covers 4 to 5, n = 4 covers 6 to 9, n = 5 covers 10 to 17. ReadLevel
  // repeats this arithmetic for levels that do not fit the peek, so the two must change together.
  if (n > 2) {
    const uint32_t k = n - 2;
    if (used + k > avail) return 0;
    magnitude = (1u << k) + 2 + ((bits >> used) & ((1u << k) - 1));
    used += k;
  }
  if (used + 1 > avail) return 0;
  level = ((bits >> used) & 1) ? -int32_t(magnitude) : int32_t(magnitude);
  return used + 1;
}

// The level sits in the top half in two's complement, so readers get it back with its sign by an
// arithmetic shift right by 16. The low half stays free for lengths, run and flags.
constexpr uint32_t LevelEntry(uint32_t used, int32_t level) { return used | (uint32_t(level) << 16); }

constexpr coeff::PeekTable BuildLevelTable() {
  coeff::PeekTable t{};
  for (uint32_t i = 0; i < t.size(); ++i) {
    int32_t level = 0;
    // With all 11 bits available, a level takes 2n bits once n exceeds 2, so magnitudes up to 17
    // resolve here. Longer ones store 0, which sends ReadLevel to its bit-by-bit path.
    const uint32_t used = LevelFromBits(i, coeff::kPeekBits, level);
    t[i] = used ? LevelEntry(used, level) : 0;
  }
  return t;
}

// Joins the run symbol and the level behind it into one entry per 11-bit peek. Symbols 11 and 13,
// and levels that run past the peek, keep the value 0, and the missing flags send ParseBlockLevels
// to its slow path.
template <uint32_t Bits, size_t N>
constexpr coeff::PeekTable BuildRunLevelTable(const RunTable<Bits, N>& symbols) {
  coeff::PeekTable t{};
  for (uint32_t i = 0; i < t.size(); ++i) {
    const uint32_t s = symbols.entry[i & ((1u << Bits) - 1)];
    const uint32_t symbol = s & 15, len = s >> 4;
    if (symbol == 12) {
      t[i] = coeff::kEnd | len;
    } else if (symbol <= 10) {
      int32_t level = 0;
      // The shift moves zeros in at the top, so the number of real bits is passed along. Without
      // it those zeros would be taken for a stop bit or a positive sign.
      const uint32_t used = LevelFromBits(i >> len, coeff::kPeekBits - len, level);
      if (used != 0) t[i] = coeff::kComplete | LevelEntry(len + used, level) | (len << 5) | (symbol << 9);
    }
  }
  return t;
}

// RunTable is local to this file, so the symbols are copied into the plain arrays that the header
// can declare.
template <uint32_t Bits, size_t N>
constexpr std::array<uint8_t, (1u << Bits)> CopySymbols(const RunTable<Bits, N>& symbols) {
  std::array<uint8_t, (1u << Bits)> t{};
  for (uint32_t i = 0; i < t.size(); ++i) t[i] = symbols.entry[i];
  return t;
}

}  // namespace

namespace coeff {

// The extern declarations in the header give these constexpr objects external linkage. Without
// them the tables would be private to this file and other users of the inline parser would not
// link.
constexpr PeekTable kRunLevelA = BuildRunLevelTable(kRunTableA);
constexpr PeekTable kRunLevelB = BuildRunLevelTable(kRunTableB);
constexpr PeekTable kLevelOnly = BuildLevelTable();
constexpr std::array<uint8_t, 512> kRunSymbolA = CopySymbols(kRunTableA);
constexpr std::array<uint8_t, 256> kRunSymbolB = CopySymbols(kRunTableB);

// Spot checks of the built tables: run 0 with level +1 is "1" "0" "0"; end of block of code A is
// "01"; a level prefix of three ones, the extra bit 1 and sign 0 is magnitude 5.
static_assert(kRunLevelA[0b001] == (kComplete | 3 | (1u << 5) | (1u << 16)));
static_assert(kRunLevelA[0b10] == (kEnd | 2));
static_assert(kLevelOnly[0b010111] == (6 | (5u << 16)));

}  // namespace coeff

namespace {

// Dense consumer: the block is cleared when its first level arrives (a coded block that ends at
// once is left alone; its transform reads coefficient 0 only), then every level is dequantised
// into its coefficient index.
template <bool CodeB>
VEXO_COEFF_INLINE BlockLevels DecodeDenseBlock(BitReader& r, int16_t* c, const uint8_t* scan, const uint16_t* qrow,
                                               uint32_t shift) {
  // Clearing is tied to the first level, so a block without levels keeps its old contents in
  // coefficients 1 to 63. The returned last position of 0 tells the caller not to read them.
  bool cleared = false;
  return ParseBlockLevels<CodeB>(r, [&](uint32_t p, int32_t level) {
    if (!cleared) {
      std::memset(c, 0, 64 * sizeof(int16_t));
      cleared = true;
    }
    // The parser counts p from 1, so scan[0] is not used. The quantiser is looked up by the
    // coefficient index, after the scan.
    const uint32_t idx = scan[p];
    c[idx] = DequantiseLevel(level, qrow[idx], shift);
  });
}

template <bool CodeB>
uint32_t DecodeGroup(uint32_t mask, int16_t* group, BitReader& r, const uint8_t* scan, int32_t q,
                     const uint16_t (*quant)[64], const int32_t* dc, uint16_t* info, uint16_t intraBit) {
  // For q = 9 this picks row 1 and a shift of 2. With kInterQuant, level 3 at index 1 gives 3 *
  // 1419 << 2 = 17028, and (17028 + 64) >> 7 = 133.
  const uint16_t* qrow = quant[q & 3];
  const uint32_t shift = uint32_t(q >> 2) & 31;
  uint32_t result = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    int16_t* c = group + 64 * i;
    BlockLevels b{0, 0};
    // An uncoded block takes no bits from the reader and keeps a count and last position of 0.
    if (mask & (1u << i)) b = DecodeDenseBlock<CodeB>(r, c, scan, qrow, shift);
    // This has to follow the AC decoding, whose memset would wipe coefficient 0. A DC of 100 is
    // stored as (100 + 4) << 3 = 832.
    c[0] = int16_t(uint16_t((uint32_t(dc[i]) + 4u) << 3));
    // The class falls as the number of levels rises: 3 for none, 2 for one to three, 1 for four to
    // seven, 0 for eight or more. It counts levels, not the last position.
    const uint32_t cls = b.count == 0 ? 3 : b.count <= 3 ? 2 : b.count <= 7 ? 1 : 0;
    // The DC is masked to 13 bits so that a negative value cannot spill into the class in bits 13
    // and 14. A DC of -3 with two levels gives 0x1FFD | 0x4000 = 0x5FFD, and intraBit is added on
    // top.
    info[i] = uint16_t((uint32_t(dc[i]) & 0x1FFFu) | (cls << 13) | intraBit);
    // Last positions are at most 63, so each fits its own byte.
    result |= b.last << (8 * i);
  }
  return result;
}

}  // namespace

uint32_t DecodeBlockCoefficients(uint32_t mask, int16_t* group, BitReader& r, const uint8_t* scan,
                                 int32_t q, const uint16_t (*quant)[64], const int32_t* dc,
                                 uint16_t* info, uint16_t intraBit) {
  // The choice holds for all four blocks and is made once, outside the bit loop. A mask of
  // 0x0001000F decodes four blocks with code B, 0x0000000F the same four with code A.
  if ((mask & 0xFFFF0000u) != 0) return DecodeGroup<true>(mask, group, r, scan, q, quant, dc, info, intraBit);
  return DecodeGroup<false>(mask, group, r, scan, q, quant, dc, info, intraBit);
}

}  // namespace vexo
