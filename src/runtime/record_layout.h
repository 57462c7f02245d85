// Where a runtime record keeps its working part: at the first 16-byte boundary inside the
// record, with that address also stored in the record's last 8 bytes.
#pragma once

#include <cstdint>
#include <cstring>

namespace vexo {

template <typename Work, typename Record>
Work* WorkingPart(Record* record) {
  static_assert(sizeof(Work) + 8 + 8 <= sizeof(Record), "working part does not fit its record");
  const uintptr_t at = (reinterpret_cast<uintptr_t>(record) + 15) & ~uintptr_t{15};
  return reinterpret_cast<Work*>(at);
}

// Notes the working part's address in the last 8 bytes (done when the record is created).
template <typename Work, typename Record>
Work* PlaceWorkingPart(Record* record) {
  Work* work = WorkingPart<Work>(record);
  const uint64_t address = reinterpret_cast<uintptr_t>(work);
  std::memcpy(reinterpret_cast<uint8_t*>(record) + sizeof(Record) - 8, &address, 8);
  return work;
}

// The address noted by PlaceWorkingPart, or 0 for a record that was never created.
template <typename Record>
uint64_t NotedWorkingPart(const Record* record) {
  uint64_t address;
  std::memcpy(&address, reinterpret_cast<const uint8_t*>(record) + sizeof(Record) - 8, 8);
  return address;
}

}  // namespace vexo
