# The .nam loader under AddressSanitizer: arbitrary bytes as a model file.
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(nlohmann_json 3.11 REQUIRED)
halvex_fuzzer(nam_loader
    SOURCES
        nam/activations.cpp
        nam/kernels.cpp
        nam/dsp.cpp
        nam/linear.cpp
        nam/dilated_conv.cpp
        nam/convnet.cpp
        nam/lstm.cpp
        nam/wavenet.cpp
        nam/model_loader.cpp
        audio_file/regular_file.cpp
        tests/nam/nam_loader_fuzzer.cpp
    LIBS Eigen3::Eigen nlohmann_json::nlohmann_json)
