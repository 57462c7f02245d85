// Choosing and writing stream descriptions; block-type run-length symbols.
#include "encoder/video1_coding.h"

#include "video1/bundles.h"

#include <algorithm>
#include <numeric>

namespace vexo::enc::gen1 {
namespace {

using video1::kCodeLengths;

void Field(std::vector<uint32_t>& out, uint32_t value, uint32_t n) { out.push_back(value | n << 24); }

uint64_t DataBits(uint32_t code, const uint8_t* map, const uint64_t counts[16]) {
  uint64_t bits = 0;
  for (uint32_t leaf = 0; leaf < 16; ++leaf) bits += counts[map[leaf]] * kCodeLengths[code][leaf];
  return bits;
}

// A candidate map with the fields that describe it (after the 4-bit code number).
struct MapForm {
  uint8_t map[16];
  std::vector<uint32_t> fields;
  uint32_t bits = 0;
};

// Explicit list of the first `listed` symbols of `order`, the others ascending.
MapForm ExplicitForm(const uint8_t* order, uint32_t listed) {
  MapForm f;
  Field(f.fields, 1, 1);
  Field(f.fields, listed - 1, 3);
  bool used[16] = {};
  for (uint32_t k = 0; k < listed; ++k) {
    f.map[k] = order[k];
    used[order[k]] = true;
    Field(f.fields, order[k], 4);
  }
  uint32_t k = listed;
  for (uint32_t s = 0; s < 16; ++s)
    if (!used[s]) f.map[k++] = uint8_t(s);
  f.bits = 1 + 3 + 4 * listed;
  return f;
}

// Pairs merged `depth` levels deep, each merge taking the symbol of lower rank first: within each
// block of 2^(depth + 1) symbols, the map follows the ranking.
MapForm MergeForm(const uint32_t* rank, uint32_t depth) {
  MapForm f;
  Field(f.fields, 0, 1);
  Field(f.fields, depth, 2);
  f.bits = 3 + 8;
  auto swap = [&](uint32_t i) {
    const bool s = rank[2 * i + 1] < rank[2 * i];
    Field(f.fields, s, 1);
    return s;
  };
  auto takeRight = [&](uint8_t left, uint8_t right) {
    const bool t = rank[right] < rank[left];
    Field(f.fields, t, 1);
    ++f.bits;
    return t;
  };
  video1::MergedMap(depth, swap, takeRight, f.map);
  return f;
}

ChosenCode Make(uint32_t code, const MapForm& form) {
  ChosenCode c;
  c.description.code = code;
  std::copy(form.map, form.map + 16, c.description.map.symbols);
  for (uint32_t leaf = 0; leaf < 16; ++leaf) c.leafOf[form.map[leaf]] = uint8_t(leaf);
  Field(c.descriptionFields, code, 4);
  c.descriptionFields.insert(c.descriptionFields.end(), form.fields.begin(), form.fields.end());
  c.descriptionBits = 4 + form.bits;
  return c;
}

}  // namespace

ChosenCode PlainCode() {
  MapForm identity;
  std::iota(identity.map, identity.map + 16, uint8_t(0));
  return Make(0, identity);
}

ChosenCode ChooseCode(const uint64_t counts[16]) {
  // Symbols by falling count (ties by symbol), and each symbol's rank in that order.
  uint8_t order[16];
  std::iota(order, order + 16, uint8_t(0));
  std::stable_sort(order, order + 16, [&](uint8_t a, uint8_t b) { return counts[a] > counts[b]; });
  uint32_t rank[16];
  for (uint32_t i = 0; i < 16; ++i) rank[order[i]] = i;
  uint32_t used = 0;
  for (uint32_t s = 0; s < 16; ++s) used += counts[s] != 0;

  std::vector<MapForm> forms;
  for (uint32_t listed = 1; listed <= 8; ++listed) forms.push_back(ExplicitForm(order, listed));
  for (uint32_t depth = 0; depth <= 3; ++depth) forms.push_back(MergeForm(rank, depth));

  ChosenCode best = PlainCode();
  uint64_t bestBits = best.descriptionBits + DataBits(0, best.description.map.symbols, counts);
  if (used == 0) return best;
  for (uint32_t code = 1; code < video1::kCodeCount; ++code)
    for (const MapForm& f : forms) {
      const uint64_t bits = 4 + f.bits + DataBits(code, f.map, counts);
      if (bits < bestBits) {
        bestBits = bits;
        best = Make(code, f);
      }
    }
  return best;
}

void WriteDescription(PlaneBitWriter& w, const ChosenCode& c) {
  for (uint32_t f : c.descriptionFields) w.Field(f & 0xFFFFFF, f >> 24);
}

void TypeSymbols(const uint8_t* types, uint32_t n, std::vector<uint8_t>& symbols) {
  symbols.clear();
  uint32_t last = 0;
  for (uint32_t i = 0; i < n;) {
    // Four or more repeats of the last type: the longest repeat code that fits.
    uint32_t same = 0;
    while (i + same < n && types[i + same] == last) ++same;
    if (same >= 4) {
      const uint32_t code = same >= 32 ? 15 : same >= 12 ? 14 : same >= 8 ? 13 : 12;
      symbols.push_back(uint8_t(code));
      i += video1::kRepeatCounts[code - 12];
      continue;
    }
    symbols.push_back(types[i]);
    last = types[i];
    ++i;
  }
}

}  // namespace vexo::enc::gen1
