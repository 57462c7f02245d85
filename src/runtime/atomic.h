// Atomic operations on plain fields of shared records (the records' layouts are fixed, so the
// fields themselves cannot be std::atomic).
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace vexo {

// Adds delta and returns the value before the add.
inline uint32_t AtomicAdd(uint32_t* p, uint32_t delta) {
  return std::atomic_ref<uint32_t>(*p).fetch_add(delta, std::memory_order_acq_rel);
}
inline int32_t AtomicAdd(int32_t* p, int32_t delta) {
  return std::atomic_ref<int32_t>(*p).fetch_add(delta, std::memory_order_acq_rel);
}
inline uint64_t AtomicAdd(uint64_t* p, int64_t delta) {
  return std::atomic_ref<uint64_t>(*p).fetch_add(static_cast<uint64_t>(delta), std::memory_order_acq_rel);
}
// Compare-and-swap: true when *p was `expected` and is now `desired`.
inline bool AtomicCas(uint32_t* p, uint32_t expected, uint32_t desired) {
  return std::atomic_ref<uint32_t>(*p).compare_exchange_strong(expected, desired, std::memory_order_acq_rel);
}
inline bool AtomicCas(uint64_t* p, uint64_t expected, uint64_t desired) {
  return std::atomic_ref<uint64_t>(*p).compare_exchange_strong(expected, desired, std::memory_order_acq_rel);
}
// Sets or clears bits; returns the value before.
inline uint32_t AtomicOr(uint32_t* p, uint32_t bits) {
  return std::atomic_ref<uint32_t>(*p).fetch_or(bits, std::memory_order_acq_rel);
}
inline uint32_t AtomicAnd(uint32_t* p, uint32_t bits) {
  return std::atomic_ref<uint32_t>(*p).fetch_and(bits, std::memory_order_acq_rel);
}
// Raises *p to `value` if it is lower.
inline void AtomicMax(uint32_t* p, uint32_t value) {
  std::atomic_ref<uint32_t> ref(*p);
  uint32_t old = ref.load(std::memory_order_acquire);
  while (old < value && !ref.compare_exchange_weak(old, value, std::memory_order_acq_rel)) {
  }
}
inline uint64_t AtomicExchange(uint64_t* p, uint64_t value) {
  return std::atomic_ref<uint64_t>(*p).exchange(value, std::memory_order_acq_rel);
}
template <typename T>
inline T AtomicLoad(const T* p) {
  return std::atomic_ref<T>(*const_cast<T*>(p)).load(std::memory_order_acquire);
}
template <typename T>
inline void AtomicStore(T* p, std::type_identity_t<T> value) {
  std::atomic_ref<T>(*p).store(value, std::memory_order_release);
}

}  // namespace vexo
