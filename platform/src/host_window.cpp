// The shadow window that gives host register objects their device addresses.
#include "platform/mmio.h"

namespace platform::host {
alignas(4096) unsigned char shadow_window[kPeripheralSize + kCoreSize];
}  // namespace platform::host
