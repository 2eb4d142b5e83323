#include "board/register_block.h"

namespace board {

namespace {
using enum Access;

// ACR: LATENCY, PRFTEN, ICEN, DCEN, ICRST, DCRST. The keys, status and
// control take no part in running from flash: the keys read as zero, the
// status flags (none ever raised) clear by writing 1, and the control and
// option registers stay locked.
constexpr FlashInterface::Table kFlash{{
    {.offset = 0x00, .reset = 0x00000000u, .writable = 0x00001F07u},               // ACR
    {.offset = 0x04, .reset = 0x00000000u, .writable = 0, .access = write_only},  // KEYR
    {.offset = 0x08, .reset = 0x00000000u, .writable = 0, .access = write_only},  // OPTKEYR
    {.offset = 0x0C, .reset = 0x00000000u, .writable = 0x000000F3u, .access = write_one_to_clear},  // SR
    {.offset = 0x10, .reset = 0x80000000u, .writable = 0},                        // CR: LOCK
    {.offset = 0x14, .reset = 0x0FFFAAEDu, .writable = 0},                        // OPTCR
}};

// CR: VOS (bit 14) is 1 out of reset on this device.
constexpr PowerController::Table kPower{{
    {.offset = 0x00, .reset = 0x00004000u, .writable = 0x00004FFFu},  // CR
    {.offset = 0x04, .reset = 0x00000000u, .writable = 0x00000300u},  // CSR: EWUP, BRE
}};

constexpr SystemConfiguration::Table kSyscfg{{
    {.offset = 0x00, .writable = 0x00000003u},  // MEMRMP
    {.offset = 0x04, .writable = 0x00800000u},  // PMC
    {.offset = 0x08, .writable = 0x0000FFFFu},  // EXTICR1
    {.offset = 0x0C, .writable = 0x0000FFFFu},  // EXTICR2
    {.offset = 0x10, .writable = 0x0000FFFFu},  // EXTICR3
    {.offset = 0x14, .writable = 0x0000FFFFu},  // EXTICR4
    {.offset = 0x20, .writable = 0x00000001u},  // CMPCR
}};
}  // namespace

FlashInterface make_flash_interface() { return FlashInterface("FLASH", kFlash); }
PowerController make_power_controller() { return PowerController("PWR", kPower); }
SystemConfiguration make_syscfg() { return SystemConfiguration("SYSCFG", kSyscfg); }

}  // namespace board
