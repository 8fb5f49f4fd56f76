/*
 * A value with its low bit set is the store's address plus one, which is undone here to have the
 * store make the option.
 */
#include "foundation/KestOptionRef.h"

#include "foundation/KestOptionStore.h"

TCustomInheritingOption* TOptionRefBase::Get() const {
  void* value = FValue.load(std::memory_order_acquire);
  if (!IsStore(value))
    return static_cast<TCustomInheritingOption*>(value);
  return reinterpret_cast<TCustomOptionStore*>(static_cast<char*>(value) - 1)->MakeOption(*this);
}
