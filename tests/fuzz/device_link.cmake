# The device link's wire code: SysEx decoding, the receive ring and the reply checks.
halvex_fuzzer(device_link_sysex
    SOURCES
        tests/device_link/sysex_fuzzer.cpp
        device_link/sysex_codec.cpp
        device_link/ring_buffer.cpp
        device_link/device_packet.cpp)
