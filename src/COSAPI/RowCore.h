// Cores as rows. A Core that only picks its sender and the classes of its API
// slots is one line, an alias of RowCore; the arguments the registry's table
// gives it in brackets are its constructor arguments, declared by CoreParams
// and carried by its row in kCoreRows (COSFactory.cpp):
//   using WBFMOCFPModuleCore =
//       RowCore<CoreParams<CoreArg::PauseMs, CoreArg::Flag>, SenderOf<BaseAPIEx_WBFKey, CoreArg::PauseMs>,
//               FPSlot<FPAPI_WBFMOCFPModule>, DevSlot<DevAPI_WBFMOCFPModule, CoreArg::CosType>,
//               TestSlot<TestAPI_WBFFPModule>>;
//   {172, "WBFMOCFPModuleCore", Make<WBFMOCFPModuleCore, 10, 0>},
// The sender is built with the picked values as constructor arguments, then
// each Set item calls a setter on it (a SetIfGiven item only when the row gave
// its argument); each slot's object is built over the
// connection's one sender with its picked values after the sender. A getter
// without a slot hands out null, as CommonCore's does. A Core that does more
// than this stays a class of its own.
#pragma once

#include <cstdint>
#include <tuple>
#include <type_traits>

#include "COSAPI/COSAPIFamilies.h"
#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/CommonCore.h"

// The values a Core can hand to its sender and its objects. A further
// constructor argument names its type and its value when the row does not
// give it (the shorter constructors of a Core).
namespace CoreArg {
struct PauseMs {  // sender's pause after each send and receive, milliseconds
    using type = uint64_t;
    static constexpr type kDefault = 0;
};
struct FpOption {  // option byte of the fingerprint object
    using type = uint8_t;
    static constexpr type kDefault = 0;
};
struct LowPowerPrefix {  // serial sender writes the wake-up bytes before each frame
    using type = bool;
    static constexpr type kDefault = false;
};
struct ToLoaderReply {  // device object reads the reply of the switch to the loader
    using type = uint8_t;
    static constexpr type kDefault = 1;
};
struct WaitInterrupt {  // sender waits for the device's interrupt before each read
    using type = uint8_t;
    static constexpr type kDefault = 0;
};
struct LedActions {  // fingerprint object drives the LED
    using type = bool;
    static constexpr type kDefault = false;
};
struct Encrypted {  // objects send under the sender's key block
    using type = bool;
    static constexpr type kDefault = false;
};
struct TrailingRead {  // HID sender's trailing-read byte
    using type = uint8_t;
    static constexpr type kDefault = 0;
};
struct Cascade {  // packet sender splits frames into cascade packets
    using type = bool;
    static constexpr type kDefault = false;
};
struct Flag {  // a byte the registry passes and no operation reads
    using type = uint8_t;
    static constexpr type kDefault = 1;
};

// Not constructor arguments: the Core's COS type, and a constant.
struct CosType {};
template <auto V>
struct Fixed {
    static constexpr auto value = V;
};
}  // namespace CoreArg

// The further constructor arguments of a Core, in constructor order.
template <class... Args>
struct CoreParams {};

// The sender: constructor arguments picked in order, then Set steps.
template <class Sender, class... Items>
struct SenderOf {};
// A setter called on the sender after it is built, with one picked value.
template <auto Setter, class Pick>
struct Set {};
// A setter called only when the Core was built with that argument (a sender
// with an optional override), with its value.
template <auto Setter, class Arg>
struct SetIfGiven {};

// One API slot: the interface it fills, the class built and its picked
// constructor arguments after the sender.
template <class Api, class Impl, class... Picks>
struct ApiSlot {};
template <class Impl, class... Picks>
using EWalletSlot = ApiSlot<EWalletAPI, Impl, Picks...>;
template <class Impl, class... Picks>
using FPSlot = ApiSlot<FPAPI, Impl, Picks...>;
template <class Impl, class... Picks>
using AuthSlot = ApiSlot<AuthAPI, Impl, Picks...>;
template <class Impl, class... Picks>
using DevSlot = ApiSlot<DevAPI, Impl, Picks...>;
template <class Impl, class... Picks>
using SKFSlot = ApiSlot<SKFAPI, Impl, Picks...>;
template <class Impl, class... Picks>
using DiskSlot = ApiSlot<DiskAPI, Impl, Picks...>;
template <class Impl, class... Picks>
using TestSlot = ApiSlot<TestAPI, Impl, Picks...>;
template <class Impl, class... Picks>
using ReaderSlot = ApiSlot<ReaderAPI, Impl, Picks...>;
template <class Impl, class... Picks>
using KVRWSlot = ApiSlot<KVRWAPI, Impl, Picks...>;
template <class Impl, class... Picks>
using TaxSlot = ApiSlot<TaxAPI, Impl, Picks...>;
template <class Impl, class... Picks>
using PrinterSlot = ApiSlot<PrinterAPI, Impl, Picks...>;
template <class Impl, class... Picks>
using TLNBSlot = ApiSlot<TLNBAPI, Impl, Picks...>;
template <class Impl, class... Picks>
using SPISlot = ApiSlot<SPIAPI, Impl, Picks...>;

template <class Params, class SenderSpec, class... Slots>
class RowCore;

template <class... Args, class Sender, class... Items, class... Slots>
class RowCore<CoreParams<Args...>, SenderOf<Sender, Items...>, Slots...> : public CommonCore {
public:
    // (COS type) and every longer form up to all of Args; a value not given
    // keeps its default.
    template <class... Given>
    explicit RowCore(_COSAPI_COSTYPE cosType, Given... given) : CommonCore(cosType) {
        static_assert(sizeof...(Given) <= sizeof...(Args), "more arguments than the Core takes");
        store(std::index_sequence_for<Given...>(), given...);
    }

    // The value of one further argument.
    template <class Arg>
    typename Arg::type arg() const {
        return std::get<Held<Arg>>(m_args).value;
    }

    uint32_t getUserBaseAPI(BaseAPIEx** out) override {
        if (out == nullptr) return COSRet::ARGUMENTBAD;
        Sender* sender =
            std::apply([](auto... a) { return COSAPI_New<Sender>(a...); }, std::tuple_cat(constructorPick<Items>()...));
        if (sender == nullptr) return COSRet::HOST_MEMORY;
        (setterStep<Items>(sender), ...);
        *out = sender;
        return COSRet::OK;
    }

    uint32_t getEWalletAPI(EWalletAPI** out) override { return build<EWalletAPI, Slots...>(out); }
    uint32_t getFPAPI(FPAPI** out) override { return build<FPAPI, Slots...>(out); }
    uint32_t getAuthAPI(AuthAPI** out) override { return build<AuthAPI, Slots...>(out); }
    uint32_t getDevAPI(DevAPI** out) override { return build<DevAPI, Slots...>(out); }
    uint32_t getSKFAPI(SKFAPI** out) override { return build<SKFAPI, Slots...>(out); }
    uint32_t getDiskAPI(DiskAPI** out) override { return build<DiskAPI, Slots...>(out); }
    uint32_t getTestAPI(TestAPI** out) override { return build<TestAPI, Slots...>(out); }
    uint32_t getReaderAPI(ReaderAPI** out) override { return build<ReaderAPI, Slots...>(out); }
    uint32_t getKVRWAPI(KVRWAPI** out) override { return build<KVRWAPI, Slots...>(out); }
    uint32_t getTaxAPI(TaxAPI** out) override { return build<TaxAPI, Slots...>(out); }
    uint32_t getPrinterAPI(PrinterAPI** out) override { return build<PrinterAPI, Slots...>(out); }
    uint32_t getTLNBAPI(TLNBAPI** out) override { return build<TLNBAPI, Slots...>(out); }
    uint32_t getSPIAPI(SPIAPI** out) override { return build<SPIAPI, Slots...>(out); }

private:
    template <class Arg>
    struct Held {
        typename Arg::type value = Arg::kDefault;
        bool given = false;
    };
    template <class T>
    struct IsSet : std::false_type {};
    template <auto Setter, class Pick>
    struct IsSet<Set<Setter, Pick>> : std::true_type {};
    template <auto Setter, class Arg>
    struct IsSet<SetIfGiven<Setter, Arg>> : std::true_type {};
    template <class T>
    struct IsFixed : std::false_type {};
    template <auto V>
    struct IsFixed<CoreArg::Fixed<V>> : std::true_type {};

    template <size_t I>
    using ArgType = typename std::tuple_element_t<I, std::tuple<Args...>>::type;
    // A number for a number, true or false for a flag.
    template <class T, class G>
    static constexpr bool fits() {
        return std::is_arithmetic<G>::value && std::is_same<T, bool>::value == std::is_same<G, bool>::value;
    }
    template <size_t... I, class... Given>
    void store(std::index_sequence<I...>, Given... given) {
        static_assert((fits<ArgType<I>, Given>() && ...), "an argument of another kind than the Core takes");
        ((std::get<I>(m_args).value = static_cast<ArgType<I>>(given), std::get<I>(m_args).given = true), ...);
    }

    // The value a pick names.
    template <class Pick>
    auto pick() const {
        if constexpr (std::is_same<Pick, CoreArg::CosType>::value) {
            return m_cosType;
        } else if constexpr (IsFixed<Pick>::value) {
            return Pick::value;
        } else {
            return arg<Pick>();
        }
    }
    template <class Item>
    auto constructorPick() const {
        if constexpr (IsSet<Item>::value) {
            return std::tuple<>();
        } else {
            return std::make_tuple(pick<Item>());
        }
    }
    template <class Item>
    void setterStep(Sender* sender) const {
        if constexpr (IsSet<Item>::value) applySet(sender, static_cast<Item*>(nullptr));
    }
    template <auto Setter, class Pick>
    void applySet(Sender* sender, Set<Setter, Pick>*) const {
        (sender->*Setter)(pick<Pick>());
    }
    template <auto Setter, class Arg>
    void applySet(Sender* sender, SetIfGiven<Setter, Arg>*) const {
        if (std::get<Held<Arg>>(m_args).given) (sender->*Setter)(arg<Arg>());
    }

    template <class Api>
    uint32_t build(Api** out) {
        return getNullAPI(out);
    }
    template <class Api, class Slot, class... Rest>
    uint32_t build(Api** out) {
        return buildSlot<Api, Rest...>(out, static_cast<Slot*>(nullptr));
    }
    template <class Api, class... Rest, class SlotApi, class Impl, class... Picks>
    uint32_t buildSlot(Api** out, ApiSlot<SlotApi, Impl, Picks...>*) {
        if constexpr (std::is_same<Api, SlotApi>::value) {
            return newAPI<Api, Sender, Impl>(out, pick<Picks>()...);
        } else {
            return build<Api, Rest...>(out);
        }
    }

    std::tuple<Held<Args>...> m_args;
};
