halvex_fuzzer(wav_aiff_fuzzer
    SOURCES tests/audio_file/wav_aiff_fuzzer.cpp
            trainer/audio_file/wav_aiff_file.cpp
            trainer/audio_file/atomic_file.cpp
            trainer/audio_file/sample_packing.cpp)
