// Memory-mapped register types.
//
// On the chip a register is a volatile word at its device address. On the host
// the same register blocks live in a shadow window whose layout mirrors the
// device's address map; a register object knows its device address from its own
// position in that window, and every read or write is forwarded to the host's
// memory port (the board models). Byte registers such as the NVIC priority bytes
// keep their own access size, as the bus sees it on the chip.
//
// Where a register is named at a constant address (GPIOE->BSRR), its address
// folds to a constant. A host binding may then serve it directly: it names, in
// TONELOCK_HOST_DIRECT, a header that defines direct_read() and direct_write()
// with the signatures of mmio_read() and mmio_write(), inline, for any address.
// Those are used only where the compiler knows the address; every other access
// takes the general path.
#pragma once

#include <concepts>
#include <cstdint>

#if defined(TONELOCK_HOST)

namespace platform::host {

// Device address windows mirrored on the host.
inline constexpr std::uint32_t kPeripheralBase = 0x40000000u;
inline constexpr std::uint32_t kPeripheralSize = 0x00080000u;  // APB1, APB2 and AHB1
inline constexpr std::uint32_t kCoreBase = 0xE000E000u;         // system control space
inline constexpr std::uint32_t kCoreSize = 0x00001000u;

// One shadow window: the peripheral space, then the system control space.
// A single object lets the compiler fold a register's device address to a
// constant wherever the register is named directly (GPIOE->BSRR).
extern unsigned char shadow_window[kPeripheralSize + kCoreSize];

// Provided by whatever stands in for the chip (the host board binding).
std::uint32_t mmio_read(std::uint32_t address, unsigned size);
void mmio_write(std::uint32_t address, std::uint32_t value, unsigned size);
void wait_pass();

}  // namespace platform::host

#if defined(TONELOCK_HOST_DIRECT)
#include TONELOCK_HOST_DIRECT
#endif

namespace platform::host {

// Register operations, and the block lookup behind each named register, are
// always inlined, so that a named register's address is a constant where it
// is used, early enough that the direct path's search folds away before the
// compiler weighs what else to inline.
#define TONELOCK_REGISTER_OP [[gnu::always_inline]] inline

TONELOCK_REGISTER_OP std::uint32_t device_address(const void* reg) {
  const auto offset = static_cast<std::uint32_t>(static_cast<const unsigned char*>(reg) - shadow_window);
  return offset < kPeripheralSize ? kPeripheralBase + offset : kCoreBase + (offset - kPeripheralSize);
}

template <typename T>
TONELOCK_REGISTER_OP T* block(std::uint32_t base) {
  const std::uint32_t offset = base >= kCoreBase ? kPeripheralSize + (base - kCoreBase) : base - kPeripheralBase;
  return reinterpret_cast<T*>(shadow_window + offset);
}

// A register: holds no value of its own, only a place in the window.
template <typename T>
class Register {
 public:
  TONELOCK_REGISTER_OP operator T() const {  // NOLINT(google-explicit-constructor): reads like the volatile word
    const std::uint32_t address = device_address(this);
#if defined(TONELOCK_HOST_DIRECT)
    if (__builtin_constant_p(address)) return static_cast<T>(direct_read(address, sizeof(T)));
#endif
    return static_cast<T>(mmio_read(address, sizeof(T)));
  }
  // A store keeps the register's width, as on the chip (where unsigned long
  // is 32 bits wide and masks such as ~BIT_8 need no narrowing).
  template <std::integral U>
  TONELOCK_REGISTER_OP Register& operator=(U value) {
    const std::uint32_t address = device_address(this);
#if defined(TONELOCK_HOST_DIRECT)
    if (__builtin_constant_p(address)) {
      direct_write(address, static_cast<T>(value), sizeof(T));
      return *this;
    }
#endif
    mmio_write(address, static_cast<T>(value), sizeof(T));
    return *this;
  }
  TONELOCK_REGISTER_OP Register& operator=(const Register& other) { return *this = static_cast<T>(other); }
  // Compound assignments are one read followed by one write, as on the chip.
  template <std::integral U>
  TONELOCK_REGISTER_OP Register& operator|=(U v) { return *this = static_cast<T>(*this | v); }
  template <std::integral U>
  TONELOCK_REGISTER_OP Register& operator&=(U v) { return *this = static_cast<T>(*this & v); }
  template <std::integral U>
  TONELOCK_REGISTER_OP Register& operator^=(U v) { return *this = static_cast<T>(*this ^ v); }

 private:
  unsigned char storage_[sizeof(T)];
};

}  // namespace platform::host

#undef TONELOCK_REGISTER_OP

using reg32_t = platform::host::Register<std::uint32_t>;
using reg8_t = platform::host::Register<std::uint8_t>;
#define TONELOCK_BLOCK(type, base) (::platform::host::block<type>(base))
// One pass of a counted busy wait; the host board counts them as time.
#define TONELOCK_WAIT_PASS() ::platform::host::wait_pass()

#else  // the chip

using reg32_t = volatile std::uint32_t;
using reg8_t = volatile std::uint8_t;
#define TONELOCK_BLOCK(type, base) (reinterpret_cast<type*>(base))
#define TONELOCK_WAIT_PASS() ((void)0)

#endif

static_assert(sizeof(reg32_t) == 4 && sizeof(reg8_t) == 1, "registers keep their device width");
