#pragma once

#include <atomic>
#include <cstdint>

class TCustomInheritingOption;
class TCustomOptionStore;

// The field that holds an option of a table (see TCustomOptionStore::AddTablePart). Its store
// makes the option when it is first asked for: until then the field holds the store, after that
// the option. A script holds many options that keep their defaults; they are never made.
//
// Asking for the option may make it, on whichever thread asks; making is serialised by the store.
class TOptionRefBase {
public:
  TOptionRefBase() = default;
  TOptionRefBase(const TOptionRefBase&) = delete;
  TOptionRefBase& operator=(const TOptionRefBase&) = delete;

  // The option, made now when it was not yet; null for a field no store was given.
  TCustomInheritingOption* Get() const;
  bool Made() const { return !IsStore(FValue.load(std::memory_order_acquire)); }
  // The option is made by _store when first asked for.
  void MakeBy(TCustomOptionStore& _store) {
    FValue.store(reinterpret_cast<char*>(&_store) + 1, std::memory_order_release);
  }
  void Set(TCustomInheritingOption* _option) { FValue.store(_option, std::memory_order_release); }

private:
  // A store is held one byte past its address: stores and options lie at even addresses.
  static bool IsStore(void* _value) { return (reinterpret_cast<uintptr_t>(_value) & 1) != 0; }
  mutable std::atomic<void*> FValue{nullptr};
};

template <typename TOption> class TOptionRef : public TOptionRefBase {
public:
  using TOptionType = TOption;

  TOption* get() const { return static_cast<TOption*>(Get()); }
  TOption* operator->() const { return get(); }
  TOption& operator*() const { return *get(); }
  operator TOption*() const { return get(); } // NOLINT(google-explicit-constructor): a field
};
