/*
 * Gives the e-wallet interface its virtual destructor, which does nothing.
 */
#include "COSAPI/secondary/EWalletAPI.h"

EWalletAPI::~EWalletAPI() = default;
