halvex_fuzzer(wav_aiff_fuzzer
    SOURCES tests/audio_file/wav_aiff_fuzzer.cpp
            audio_file/wav_aiff_file.cpp
            audio_file/atomic_file.cpp
            audio_file/sample_packing.cpp
            audio_file/regular_file.cpp)
