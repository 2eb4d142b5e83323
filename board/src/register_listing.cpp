#include "board/register_listing.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <tuple>

#include "board/clock_enables.h"
#include "board/stm32f407.h"
#include "board/stm32f407_blocks.h"

namespace board {

namespace {

std::string display_name(std::string_view base, int number) {
  return number < 0 ? std::string(base) : fmt::format("{}{}", base, number);
}

template <typename Model>
RegisterReading read_register(const RegisterRow<Model>& row, const Model& model, Address base) {
  const FieldMasks masks = FieldMasks::of(row);
  RegisterReading r;
  r.name = display_name(row.name, row.number);
  r.address = base + row.offset;
  // A register of write-only fields alone reads nothing worth showing.
  const bool write_only = row.fields.size() > 0 && masks.write_only == masks.all;
  if (!write_only) r.value = model.peek(row.offset);
  for (const Field& f : row.fields) {
    const Access access = f.access == Access::of_register ? row.access : f.access;
    for (unsigned i = 0; i < f.count; ++i) {
      FieldReading field;
      field.name = display_name(f.name, f.count == 1 ? -1 : static_cast<int>(f.first + i));
      field.lsb = f.lsb_of(i);
      field.width = f.width;
      field.access = access;
      if (r.value && access != Access::write_only) field.value = f.get(*r.value, i);
      r.fields.push_back(std::move(field));
    }
  }
  return r;
}

template <typename Row>
BlockReading read_model(const Stm32f407& chip, const Row& row) {
  using Model = ModelOf<Row>;
  const Model& model = chip.*Row::model;
  BlockReading block;
  block.name = std::string(row.info.name);
  block.base = row.info.base;
  if (const ClockEnable* e = clock_enable(row.info.name)) block.clock_off = !chip.rcc.enabled(e->enable_register, e->bit);
  // In offset order, whatever order the rows were written in.
  std::vector<const RegisterRow<Model>*> rows;
  for (const RegisterRow<Model>& r : Model::kRegisters.rows()) rows.push_back(&r);
  std::sort(rows.begin(), rows.end(), [](const auto* a, const auto* b) { return a->offset < b->offset; });
  for (const RegisterRow<Model>* r : rows) block.registers.push_back(read_register(*r, model, row.info.base));
  return block;
}

bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
  });
}

}  // namespace

std::optional<BlockReading> read_block(const Stm32f407& chip, std::string_view name) {
  std::optional<BlockReading> found;
  const auto look = [&](const auto& row) {
    if (!found && same_name(row.info.name, name)) found = read_model(chip, row);
  };
  std::apply([&](const auto&... rows) { (look(rows), ...); }, kBlocks);
  std::apply([&](const auto&... rows) { (look(rows), ...); }, kCoreBlocks);
  return found;
}

std::vector<std::string_view> listed_blocks() {
  std::vector<std::string_view> names;
  const auto add = [&](const auto& row) { names.push_back(row.info.name); };
  std::apply([&](const auto&... rows) { (add(rows), ...); }, kBlocks);
  std::apply([&](const auto&... rows) { (add(rows), ...); }, kCoreBlocks);
  return names;
}

}  // namespace board
