# Transforms and psychoacoustic model 2.
lyra_test(test_fft SOURCES test_fft.cpp UNITS fft level_math)
lyra_test(test_model2 SOURCES test_model2.cpp UNITS fft level_math model2)
