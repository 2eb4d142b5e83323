// Shadow windows that give host register objects their device addresses.
#include "platform/mmio.h"

namespace platform::host {
alignas(4096) unsigned char peripheral_window[kPeripheralSize];
alignas(4096) unsigned char core_window[kCoreSize];
}  // namespace platform::host
