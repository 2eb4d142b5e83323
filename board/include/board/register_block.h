// A peripheral that is plain storage: registers with reset values and
// writable bits, and nothing else happening. Suits the flash interface, the
// power controller and the system configuration controller as this board
// uses them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "board/peripheral.h"

namespace board {

struct RegisterDefinition {
  std::uint32_t offset;
  std::uint32_t reset;
  std::uint32_t writable;  // bits a write can change; the others keep their value
};

class RegisterBlock : public Peripheral {
 public:
  RegisterBlock(std::string name, std::initializer_list<RegisterDefinition> registers);

  std::string_view name() const override { return name_; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override;

  std::uint32_t value(std::uint32_t offset) const;

 private:
  struct Slot {
    RegisterDefinition definition;
    std::uint32_t value;
  };
  const Slot* find(std::uint32_t offset) const;
  Slot* find(std::uint32_t offset);

  std::string name_;
  std::vector<Slot> slots_;
};

// The models built from plain storage, with the reset values of the reference manual.
RegisterBlock make_flash_interface();  // ACR, KEYR, OPTKEYR, SR, CR, OPTCR
RegisterBlock make_power_controller(); // CR, CSR
RegisterBlock make_syscfg();           // MEMRMP, PMC, EXTICR1-4, CMPCR

}  // namespace board
