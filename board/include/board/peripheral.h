// The interface every memory-mapped model offers to the bus.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace board {

using Address = std::uint32_t;

// An access the board cannot serve: unmapped memory, or a register no model implements.
class BusError : public std::runtime_error {
 public:
  BusError(Address address, const std::string& what) : std::runtime_error(what), address_(address) {}
  Address address() const { return address_; }

 private:
  Address address_;
};

class Peripheral {
 public:
  virtual ~Peripheral() = default;
  virtual std::string_view name() const = 0;

  // offset: word-aligned offset in the block. A write carries the lanes that
  // were written as a bit mask (0xFF for a byte store to lane 0, 0xFFFFFFFF for
  // a word); a model merges partial writes itself, so write-0-to-clear and
  // set/reset registers keep their meaning for narrow stores.
  virtual std::uint32_t read(std::uint32_t offset) = 0;
  virtual void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) = 0;
  // What a read at offset returns, without its side effects: no flag a read
  // clears is cleared (a debugger's look at the register).
  virtual std::uint32_t peek(std::uint32_t offset) const = 0;

 protected:
  [[noreturn]] void unmodelled(std::uint32_t offset) const;
};

// Thrown by a model for something the chip would do and the model does not
// (a counting mode, a feature): the limit of the board, not a fault of the
// firmware.
class ModelLimit : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown by a model for a register it does not implement; the bus adds the address.
class UnmodelledRegister : public std::runtime_error {
 public:
  UnmodelledRegister(std::string_view block, std::uint32_t offset);
  std::uint32_t offset() const { return offset_; }

 private:
  std::uint32_t offset_;
};

}  // namespace board
