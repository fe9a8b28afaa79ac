// Forward declarations of the sender base and the API families a connection
// can hold.
#pragma once

class BaseAPIEx;
class EWalletAPI;
class FPAPI;
class AuthAPI;
class DevAPI;
class SKFAPI;
class DiskAPI;
class TestAPI;
class ReaderAPI;
class KVRWAPI;
class TaxAPI;
class PrinterAPI;
class TLNBAPI;
class SPIAPI;
