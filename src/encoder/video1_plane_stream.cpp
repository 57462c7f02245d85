// Chunk planning and writing of a first-generation plane stream.
#include "encoder/video1_plane_stream.h"

#include <algorithm>
#include <limits>

#include "video1/bundles.h"

namespace vexo::enc::gen1 {

using video1::BundleKind;

// Splits a colour into the two nibbles that are coded separately. With old colours, 200 becomes 72
// (nibbles 4 and 8), and 100, if CodableColour keeps it, becomes 156 (nibbles 9 and 12).
// CodableColour must return at least 1 here: 0 would give 256 and a high nibble of 16, past the 16
// context tables.
void ColourNibbles(uint8_t colour, bool oldColours, uint32_t& high, uint32_t& low) {
  uint32_t v = colour;
  if (oldColours) {
    // 128 + m for high nibbles below 8, 128 - m above, m = (l + 16h) mod 128.
    v = colour >= 128 ? uint32_t(colour - 128) : 128 + uint32_t(128 - CodableColour(colour, true));
  }
  high = v >> 4;
  low = v & 15;
}

namespace {

// One bundle's entries in plane order with the index of each row's first entry.
struct Sequence {
  BundleKind kind;
  std::vector<int32_t> values;
  std::vector<uint32_t> rowStart;  // rows + 1 entries
  // Counts rows r0 up to but not including r1. With rowStart {0, 3, 3, 5}, Entries(0, 2) is 3 and
  // Entries(1, 2) is 0.
  uint32_t Entries(uint32_t r0, uint32_t r1) const { return rowStart[r1] - rowStart[r0]; }
};

// Where each chunk starts (row, first entry, count, form); count 0 closes the bundle.
struct Chunk {
  uint32_t row, first, count;
  bool repeat;
};

// Chunks stand in rising row order, at most one per row; Write depends on this, as it keeps a
// single cursor per bundle.
struct Plan {
  std::vector<Chunk> chunks;
};

// Flattens one member of all rows into a single list. A start is stored before each row and once
// more after the last, so rowStart[r + 1] exists for every row.
template <typename T>
Sequence Collect(BundleKind kind, const std::vector<RowEntries>& rows, T RowEntries::*member) {
  Sequence s{kind, {}, {}};
  for (const RowEntries& r : rows) {
    s.rowStart.push_back(uint32_t(s.values.size()));
    for (auto v : r.*member) s.values.push_back(int32_t(v));
  }
  s.rowStart.push_back(uint32_t(s.values.size()));
  return s;
}

// Runs of 0 or 1 entries count as equal.
bool AllEqual(const std::vector<int32_t>& v, uint32_t first, uint32_t n) {
  for (uint32_t i = 1; i < n; ++i)
    if (v[first + i] != v[first]) return false;
  return true;
}

// Chunk plans and codes depend on each other: a chunk's price needs code lengths, and the codes
// are chosen from the symbols the chunks contain. The constructor alternates between the two, and
// Write then only emits the result. The rows are held by reference and must outlive the object.
class PlaneStream {
 public:
  PlaneStream(const std::vector<RowEntries>& rows, const PlaneStreamOptions& o) : rows_(rows), o_(o) {
    seq_[video1::kBlockTypes] = Collect(video1::kBlockTypes, rows, &RowEntries::types);
    seq_[video1::kSubTypes] = Collect(video1::kSubTypes, rows, &RowEntries::subTypes);
    seq_[video1::kColours] = Collect(video1::kColours, rows, &RowEntries::colours);
    seq_[video1::kPatterns] = Collect(video1::kPatterns, rows, &RowEntries::patterns);
    seq_[video1::kXOffsets] = Collect(video1::kXOffsets, rows, &RowEntries::dx);
    seq_[video1::kYOffsets] = Collect(video1::kYOffsets, rows, &RowEntries::dy);
    seq_[video1::kIntraDc] = Collect(video1::kIntraDc, rows, &RowEntries::intraDc);
    seq_[video1::kInterDc] = Collect(video1::kInterDc, rows, &RowEntries::interDc);
    seq_[video1::kRuns] = Collect(video1::kRuns, rows, &RowEntries::runs);
    // The nibbles are split for the whole plane up front because the code of each high nibble
    // depends on the high nibble before it.
    for (int32_t c : seq_[video1::kColours].values) {
      uint32_t h, l;
      ColourNibbles(uint8_t(c), o.oldColours, h, l);
      high_.push_back(uint8_t(h));
      low_.push_back(uint8_t(l));
    }
    // A simple valid plan is needed first, as there are no symbol counts, and so no code lengths,
    // to price chunks with.
    for (BundleKind k : kPlanned) plans_[k] = MinimalPlan(k);
    for (int pass = 0; pass < 2; ++pass) {
      ChooseCodes();
      for (BundleKind k : kPlanned) plans_[k] = BestPlan(k);
    }
    // The last pass changed the plans, so the codes are fitted once more to the symbols that will
    // really be written.
    ChooseCodes();
  }

  std::vector<uint8_t> Write(PlaneStreamStats* stats) {
    PlaneBitWriter w;
    // A 0 bit announces an ordinary plane; Gen1Encoder::EncodePlane writes a 1 for an alpha plane
    // of one value.
    if (o_.revisionK) w.Bit(0);
    WriteDescription(w, codes_[video1::kBlockTypes]);
    WriteDescription(w, codes_[video1::kSubTypes]);
    // Sixteen codes, one for each possible preceding high nibble, followed by one shared code for
    // low nibbles. The DC bundles get no description because WriteDcValues uses fixed-width
    // fields.
    for (const ChosenCode& c : colourHigh_) WriteDescription(w, c);
    WriteDescription(w, colourLow_);
    WriteDescription(w, codes_[video1::kPatterns]);
    WriteDescription(w, codes_[video1::kXOffsets]);
    WriteDescription(w, codes_[video1::kYOffsets]);
    WriteDescription(w, codes_[video1::kRuns]);
    size_t next[video1::kBundleCount] = {};
    // Every chunk due at a row goes out in bundle order before the row's own fields.
    for (uint32_t r = 0; r < rows_.size(); ++r) {
      for (uint32_t k = 0; k < video1::kBundleCount; ++k) {
        // X offsets have no plan of their own: they follow the Y chunks with a separate cursor, so
        // both bundles have the same rows, counts and repeat flags.
        const BundleKind plannedKind = k == video1::kXOffsets ? video1::kYOffsets : BundleKind(k);
        const std::vector<Chunk>& chunks = plans_[plannedKind].chunks;
        size_t& i = next[k];
        if (i < chunks.size() && chunks[i].row == r) WriteChunk(w, BundleKind(k), chunks[i++]);
      }
      rows_[r].fields.WriteTo(w);
    }
    if (stats) FillStats(*stats, w);
    return w.Bytes();
  }

 private:
  // X offsets are left out because the Y plan covers both.
  static constexpr BundleKind kPlanned[] = {video1::kBlockTypes, video1::kSubTypes, video1::kColours,
                                            video1::kPatterns,   video1::kYOffsets, video1::kIntraDc,
                                            video1::kInterDc,    video1::kRuns};

  uint32_t Rows() const { return uint32_t(rows_.size()); }
  uint32_t CountWidth(BundleKind k) const { return video1::BundleCountWidth(k, o_.width); }
  uint32_t Capacity(BundleKind k) const { return video1::BundleCapacity(k, o_.width); }

  // One chunk per row that has entries (extended over rows without any), closed once nothing is
  // left.
  Plan MinimalPlan(BundleKind k) const {
    Plan p;
    const Sequence& s = seq_[k];
    for (uint32_t r = 0; r < Rows();) {
      if (s.Entries(r, Rows()) == 0) {
        // The closing chunk is needed only when rows remain without entries; if the last row takes
        // entries, the loop ends without one.
        p.chunks.push_back({r, s.rowStart[r], 0, false});
        break;
      }
      // Entries are known to remain, so the search for a non-empty row stops within the plane.
      // Rows with 0, 0 and 5 entries give one chunk of 5 at the first of them.
      uint32_t r2 = r + 1;
      while (s.Entries(r, r2) == 0) ++r2;
      const uint32_t n = s.Entries(r, r2);
      p.chunks.push_back({r, s.rowStart[r], n, Repeatable(k, s.rowStart[r], n)});
      r = r2;
    }
    return p;
  }

  // Patterns and DC values have no repeat form in the stream. The shared offset plan has one flag
  // for both axes, so X and Y must each be constant.
  bool Repeatable(BundleKind k, uint32_t first, uint32_t n) const {
    if (k == video1::kPatterns || k == video1::kIntraDc || k == video1::kInterDc) return false;
    if (!AllEqual(seq_[k].values, first, n)) return false;
    if (k == video1::kYOffsets) return AllEqual(seq_[video1::kXOffsets].values, first, n);
    return true;
  }

  // Bits of a chunk's entries in the symbol form (or the DC form).
  uint64_t SymbolBits(BundleKind k, uint32_t first, uint32_t n) const {
    const std::vector<int32_t>& v = seq_[k].values;
    // These prices must add up to the bits WriteChunk produces, or BestPlan compares the wrong
    // costs. The extra 1 is the repeat flag.
    uint64_t bits = 0;
    switch (k) {
      case video1::kBlockTypes:
      case video1::kSubTypes: {
        std::vector<uint8_t> types(n), symbols;
        for (uint32_t i = 0; i < n; ++i) types[i] = uint8_t(v[first + i]);
        // Repeat symbols start afresh in each chunk, with 0 as the last type, so the price depends
        // on where the chunk begins. Five leading zeros become two symbols: a repeat of 4 and a
        // single 0.
        TypeSymbols(types.data(), n, symbols);
        for (uint8_t s : symbols) bits += codes_[k].Length(s);
        return 1 + bits;
      }
      case video1::kColours:
        for (uint32_t i = first; i < first + n; ++i) bits += ColourBits(i);
        return 1 + bits;
      case video1::kPatterns:
        for (uint32_t i = first; i < first + n; ++i)
          bits += codes_[k].Length(uint32_t(v[i]) & 15) + codes_[k].Length(uint32_t(v[i]) >> 4);
        return bits;
      case video1::kYOffsets: {
        const std::vector<int32_t>& x = seq_[video1::kXOffsets].values;
        for (uint32_t i = first; i < first + n; ++i) {
          // The magnitude is coded and a sign bit follows only when it is not zero: -3 costs the
          // length of 3 plus 1.
          bits += codes_[video1::kYOffsets].Length(uint32_t(std::abs(v[i]))) + (v[i] != 0);
          bits += codes_[video1::kXOffsets].Length(uint32_t(std::abs(x[i]))) + (x[i] != 0);
        }
        // The X and Y chunks each carry a repeat flag.
        return 2 + bits;
      }
      case video1::kIntraDc:
      case video1::kInterDc: {
        std::vector<int16_t> values(n);
        for (uint32_t i = 0; i < n; ++i) values[i] = int16_t(v[first + i]);
        // The writer itself runs with a counting sink, so price and output stay in step. There is
        // no repeat flag to add.
        FieldCounter c;
        WriteDcValues(c, values.data(), n, k == video1::kInterDc);
        return c.bits;
      }
      default:
        for (uint32_t i = first; i < first + n; ++i) bits += codes_[k].Length(uint32_t(v[i]));
        return 1 + bits;
    }
  }

  // A repeated value is sent once, as 4 plain bits after the flag. Colours still use their codes,
  // and offsets take two flags, two 4-bit magnitudes and a sign for each nonzero one.
  uint64_t RepeatBits(BundleKind k, uint32_t first) const {
    switch (k) {
      case video1::kColours: return 1 + ColourBits(first);
      case video1::kYOffsets: {
        const int32_t x = seq_[video1::kXOffsets].values[first], y = seq_[k].values[first];
        return 2 + 8 + (x != 0) + (y != 0);
      }
      default: return 1 + 4;
    }
  }

  // The context is the preceding colour in plane order, even across chunks; the first colour uses
  // context 0. It also holds after a repeat chunk, whose last entry has the repeated colour.
  uint64_t ColourBits(uint32_t i) const {
    const uint32_t context = i == 0 ? 0 : high_[i - 1];
    return colourHigh_[context].Length(high_[i]) + colourLow_.Length(low_[i]);
  }

  uint64_t ChunkBits(BundleKind k, uint32_t first, uint32_t n, bool* repeat) const {
    // The Y plan pays for both count fields, since each of its chunks is written once per axis.
    const uint32_t header = k == video1::kYOffsets ? 2 * CountWidth(k) : CountWidth(k);
    const uint64_t symbols = SymbolBits(k, first, n);
    if (Repeatable(k, first, n)) {
      const uint64_t r = RepeatBits(k, first);
      // A tie goes to the repeat form.
      if (r <= symbols) {
        *repeat = true;
        return header + r;
      }
    }
    *repeat = false;
    return header + symbols;
  }

  // The cheapest chunking: best[r] is the cost of the rest of the plane when the bundle is due at
  // the start of row r (its previous chunk used up, or none read yet).
  Plan BestPlan(BundleKind k) const {
    // Works from the last row back, so the cost of everything after a chunk is known when that
    // chunk is priced. until[r] and repeat[r] record the winning choice for the walk forward at
    // the end.
    const Sequence& s = seq_[k];
    const uint32_t rows = Rows();
    const uint64_t kNever = std::numeric_limits<uint64_t>::max();
    std::vector<uint64_t> best(rows + 1, kNever);
    std::vector<uint32_t> until(rows + 1, rows);
    std::vector<uint8_t> repeat(rows + 1, 0);
    // A chunk used up by the last row needs no closing count, so nothing is left to pay.
    best[rows] = 0;
    const uint32_t closeBits = k == video1::kYOffsets ? 2 * CountWidth(k) : CountWidth(k);
    for (uint32_t r = rows; r-- > 0;) {
      if (s.Entries(r, rows) == 0) {
        best[r] = closeBits;
        until[r] = rows;  // closed
        continue;
      }
      // At most 64 end rows are tried per start row, which bounds the pricing work.
      for (uint32_t r2 = r + 1; r2 <= rows && r2 <= r + 64; ++r2) {
        // The decoder reads the next chunk at the first row that starts with this one used up,
        // so a chunk ends with a row that takes entries from it.
        if (s.Entries(r2 - 1, r2) == 0) continue;
        const uint32_t n = s.Entries(r, r2);
        // The count only grows with r2, so no later end row could fit either.
        if (n > Capacity(k)) break;
        bool rep = false;
        const uint64_t bits = ChunkBits(k, s.rowStart[r], n, &rep) + best[r2];
        // On equal cost the earlier end row stays.
        if (bits < best[r]) {
          best[r] = bits;
          until[r] = r2;
          repeat[r] = rep;
        }
      }
    }
    Plan p;
    // Follows the recorded ends from row 0. A count of 0 is the closing chunk, after which the
    // bundle is not read again.
    for (uint32_t r = 0; r < rows;) {
      const uint32_t n = s.Entries(r, until[r]);
      p.chunks.push_back({r, s.rowStart[r], n, repeat[r] != 0});
      if (n == 0) break;
      r = until[r];
    }
    return p;
  }

  // Counts exactly the symbols WriteChunk will code under the current plans, then picks each code
  // from its own counts. A change to what WriteChunk codes has to be made here and in SymbolBits
  // too.
  void ChooseCodes() {
    uint64_t counts[video1::kBundleCount][16] = {};
    uint64_t high[16][16] = {}, low[16] = {};
    std::vector<uint8_t> types, symbols;
    for (BundleKind k : kPlanned)
      for (const Chunk& c : plans_[k].chunks) {
        if (c.count == 0) continue;
        const std::vector<int32_t>& v = seq_[k].values;
        switch (k) {
          case video1::kBlockTypes:
          case video1::kSubTypes:
            // A repeat chunk sends its value as plain bits, so it must not influence the code.
            if (c.repeat) break;
            types.assign(v.begin() + c.first, v.begin() + c.first + c.count);
            TypeSymbols(types.data(), c.count, symbols);
            for (uint8_t s : symbols) ++counts[k][s];
            break;
          case video1::kColours:
            // A repeated colour is coded once, so only its first entry counts.
            for (uint32_t i = c.first; i < c.first + (c.repeat ? 1 : c.count); ++i) {
              ++high[i == 0 ? 0 : high_[i - 1]][high_[i]];
              ++low[low_[i]];
            }
            break;
          case video1::kPatterns:
            for (uint32_t i = c.first; i < c.first + c.count; ++i) {
              ++counts[k][uint32_t(v[i]) & 15];
              ++counts[k][uint32_t(v[i]) >> 4];
            }
            break;
          case video1::kYOffsets:
            if (c.repeat) break;
            for (uint32_t i = c.first; i < c.first + c.count; ++i) {
              // Magnitudes index 16 counters, so offsets must lie within -15..15. X is counted
              // here because it has no plan to loop over.
              ++counts[video1::kYOffsets][std::abs(v[i])];
              ++counts[video1::kXOffsets][std::abs(seq_[video1::kXOffsets].values[i])];
            }
            break;
          case video1::kRuns:
            if (c.repeat) break;
            for (uint32_t i = c.first; i < c.first + c.count; ++i) ++counts[k][v[i]];
            break;
          default:
            break;
        }
      }
    for (uint32_t k = 0; k < video1::kBundleCount; ++k) codes_[k] = ChooseCode(counts[k]);
    for (uint32_t c = 0; c < 16; ++c) colourHigh_[c] = ChooseCode(high[c]);
    colourLow_ = ChooseCode(low);
  }

  void WriteChunk(PlaneBitWriter& w, BundleKind k, const Chunk& c) {
    // Revision k changes only the count fields of the two type bundles; the closing count of 0 is
    // altered in the same way.
    const uint32_t key = (o_.revisionK && (k == video1::kBlockTypes || k == video1::kSubTypes))
                             ? video1::kRevisionKCountKey
                             : 0;
    w.Field(c.count ^ key, CountWidth(k));
    // A closing chunk is the count alone, with no repeat flag.
    if (c.count == 0) return;
    const std::vector<int32_t>& v = seq_[k].values;
    // Without a code the magnitude takes 4 plain bits, which is the repeat form. Zero has no sign
    // bit, as the pricing assumes.
    auto signedOffset = [&](int32_t d, const ChosenCode* code) {
      const uint32_t m = uint32_t(std::abs(d));
      if (code) WriteSymbol(w, *code, m);
      else w.Field(m, 4);
      if (m != 0) w.Bit(d < 0);
    };
    switch (k) {
      case video1::kBlockTypes:
      case video1::kSubTypes:
      case video1::kRuns:
        w.Bit(c.repeat);
        if (c.repeat) {
          w.Field(uint32_t(v[c.first]), 4);
        } else if (k == video1::kRuns) {
          for (uint32_t i = c.first; i < c.first + c.count; ++i) WriteSymbol(w, codes_[k], uint32_t(v[i]));
        } else {
          std::vector<uint8_t> types(v.begin() + c.first, v.begin() + c.first + c.count), symbols;
          TypeSymbols(types.data(), c.count, symbols);
          for (uint8_t s : symbols) WriteSymbol(w, codes_[k], s);
        }
        break;
      case video1::kColours:
        w.Bit(c.repeat);
        for (uint32_t i = c.first; i < c.first + (c.repeat ? 1 : c.count); ++i) {
          // The same context rule as in ColourBits: the preceding high nibble selects the code for
          // this one.
          WriteSymbol(w, colourHigh_[i == 0 ? 0 : high_[i - 1]], high_[i]);
          WriteSymbol(w, colourLow_, low_[i]);
        }
        break;
      case video1::kPatterns:
        for (uint32_t i = c.first; i < c.first + c.count; ++i) {
          // Low nibble first: pattern 0xA3 is written as 3, then 10.
          WriteSymbol(w, codes_[k], uint32_t(v[i]) & 15);
          WriteSymbol(w, codes_[k], uint32_t(v[i]) >> 4);
        }
        break;
      case video1::kXOffsets:
      case video1::kYOffsets:
        w.Bit(c.repeat);
        if (c.repeat) {
          signedOffset(v[c.first], nullptr);
        } else {
          for (uint32_t i = c.first; i < c.first + c.count; ++i) signedOffset(v[i], &codes_[k]);
        }
        break;
      default: {
        std::vector<int16_t> values(v.begin() + c.first, v.begin() + c.first + c.count);
        // Only the inter DC values are written with a sign; the intra ones take the unsigned form,
        // with a first value of 11 bits.
        WriteDcValues(w, values.data(), c.count, k == video1::kInterDc);
        break;
      }
    }
  }

  // Hands the chosen code lengths back so that the next plane's blocks can be priced with them.
  void FillStats(PlaneStreamStats& s, const PlaneBitWriter& w) const {
    for (uint32_t i = 0; i < 16; ++i) {
      s.typeLength[i] = codes_[video1::kBlockTypes].Length(i);
      s.subTypeLength[i] = codes_[video1::kSubTypes].Length(i);
      // One length stands for both axes, their mean rounded up: 3 and 4 give 4.
      s.offsetLength[i] = uint8_t((codes_[video1::kXOffsets].Length(i) + codes_[video1::kYOffsets].Length(i) + 1) / 2);
      s.runLength[i] = codes_[video1::kRuns].Length(i);
    }
    const uint32_t colours = uint32_t(high_.size());
    if (colours > 0) {
      uint64_t bits = 0;
      // Each colour is priced as if coded singly, including those inside repeat chunks. With no
      // colours in the plane, colourBits keeps the value the caller passed in.
      for (uint32_t i = 0; i < colours; ++i) bits += ColourBits(i);
      s.colourBits = double(bits) / colours;
    }
    const std::vector<int32_t>& p = seq_[video1::kPatterns].values;
    if (!p.empty()) {
      uint64_t bits = 0;
      for (int32_t v : p) bits += codes_[video1::kPatterns].Length(uint32_t(v) & 15) +
                                  codes_[video1::kPatterns].Length(uint32_t(v) >> 4);
      s.patternBits = double(bits) / double(p.size());
    }
    // The total includes the descriptions and the rows' own fields, so it has to be taken after
    // everything is written.
    s.bits = w.BitCount();
  }

  const std::vector<RowEntries>& rows_;
  PlaneStreamOptions o_;
  Sequence seq_[video1::kBundleCount];
  std::vector<uint8_t> high_, low_;
  Plan plans_[video1::kBundleCount];
  ChosenCode codes_[video1::kBundleCount];
  ChosenCode colourHigh_[16], colourLow_;
};

}  // namespace

// Planning is finished once the object is constructed; stats may be null when the caller does not
// need them.
std::vector<uint8_t> WritePlaneStream(const std::vector<RowEntries>& rows, const PlaneStreamOptions& options,
                                      PlaneStreamStats* stats) {
  PlaneStream s(rows, options);
  return s.Write(stats);
}

}  // namespace vexo::enc::gen1
