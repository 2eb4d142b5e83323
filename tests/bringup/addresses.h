// Device addresses of the registers the bring-up tests watch on the bus.
#pragma once

#include <cstdint>

namespace bringup::addr {

constexpr std::uint32_t kRcc = 0x40023800u;
constexpr std::uint32_t kRccCr = kRcc + 0x00, kRccPllcfgr = kRcc + 0x04, kRccCfgr = kRcc + 0x08,
                        kRccAhb1enr = kRcc + 0x30, kRccApb1enr = kRcc + 0x40, kRccApb2enr = kRcc + 0x44;
constexpr std::uint32_t kFlashAcr = 0x40023C00u, kPwrCr = 0x40007000u;
constexpr std::uint32_t kSyscfgExticr1 = 0x40013808u;
constexpr std::uint32_t kExti = 0x40013C00u;
constexpr std::uint32_t kExtiImr = kExti + 0x00, kExtiEmr = kExti + 0x04, kExtiRtsr = kExti + 0x08,
                        kExtiFtsr = kExti + 0x0C;
constexpr std::uint32_t kGpioa = 0x40020000u, kGpiob = 0x40020400u, kGpiod = 0x40020C00u, kGpioe = 0x40021000u;
constexpr std::uint32_t kModer = 0x00, kOtyper = 0x04, kOspeedr = 0x08, kPupdr = 0x0C, kOdr = 0x14, kBsrr = 0x18;
constexpr std::uint32_t kTim5 = 0x40000C00u;
constexpr std::uint32_t kTim5Cr1 = kTim5 + 0x00, kTim5Dier = kTim5 + 0x0C, kTim5Sr = kTim5 + 0x10,
                        kTim5Egr = kTim5 + 0x14;
constexpr std::uint32_t kDac = 0x40007400u;
constexpr std::uint32_t kDacCr = kDac + 0x00, kDacSwtrigr = kDac + 0x04, kDacDhr12r1 = kDac + 0x08,
                        kDacDhr12r2 = kDac + 0x14;
constexpr std::uint32_t kSysTickCtrl = 0xE000E010u, kSysTickLoad = 0xE000E014u, kSysTickVal = 0xE000E018u;
constexpr std::uint32_t kNvicIser1 = 0xE000E104u, kNvicIp50 = 0xE000E400u + 50;
constexpr std::uint32_t kScbAircr = 0xE000ED0Cu;

}  // namespace bringup::addr
