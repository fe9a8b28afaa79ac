/*
 * Both defaulted, so every field keeps its in-class initial value.
 */
#include "COSAPI/commands/ProtocalParam_HIDEWallet.h"

ProtocalParam_HIDEWallet::ProtocalParam_HIDEWallet() = default;

ProtocalParam_HIDEWallet::~ProtocalParam_HIDEWallet() = default;
