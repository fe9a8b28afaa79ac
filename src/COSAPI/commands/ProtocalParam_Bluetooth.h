// Parameter blocks of the one-transfer senders (Bluetooth modules, CCore TF
// card, CCore crypt store): plain records that no framer or sender reads;
// callers pass one per call.
#pragma once

struct ProtocalParam_Bluetooth {};
struct ProtocalParam_CCore {};
struct ProtocalParam_CCoreCryptStore {};
