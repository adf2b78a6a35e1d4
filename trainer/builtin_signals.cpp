/*
 * Maps a signal id to the bytes of a training signal linked into the program. Each signal is
 * bounded by a begin and an end symbol, and its size in bytes is the distance between them.
 */
#include "trainer/builtin_signals.h"

extern "C"
{
    extern const unsigned char halvex_train_signal_101_begin[];
    extern const unsigned char halvex_train_signal_101_end[];
    extern const unsigned char halvex_train_signal_102_begin[];
    extern const unsigned char halvex_train_signal_102_end[];
}

namespace drux
{

std::optional<BuiltinSignal> findTrainingSignal(int id)
{
    switch (id)
    {
    case kSignalDefault:
        return BuiltinSignal{halvex_train_signal_101_begin, static_cast<std::size_t>(
                                 halvex_train_signal_101_end - halvex_train_signal_101_begin)};
    case kSignal96k:
        return BuiltinSignal{halvex_train_signal_102_begin, static_cast<std::size_t>(
                                 halvex_train_signal_102_end - halvex_train_signal_102_begin)};
    // Any other id, negative ones included, gives nothing rather than an error.
    default:
        return std::nullopt;
    }
}

} // namespace drux
