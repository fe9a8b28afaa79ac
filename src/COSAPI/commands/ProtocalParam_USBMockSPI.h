// Parameter block of the USB-to-SPI bridge: no fields; each caller builds one
// per call and passes it through.
#pragma once

struct ProtocalParam_USBMockSPI {};
